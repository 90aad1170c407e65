/*
 * Compares a drawn surface with its stored picture and returns the outcome as a gtest assertion
 * result, so a test can wrap the call in EXPECT_TRUE and get the reason for a mismatch. The
 * surface is turned into a palette picture first, and that picture is either written out or
 * compared index by index. Colours play no part in the comparison.
 */
#pragma once
// Golden pictures of surfaces: tests/display/golden/<name>.png holds the
// expected palette indices (top row first). TARVEX_UPDATE_GOLDEN=1 rewrites
// the file from the surface instead of comparing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "display/Png.h"
#include "display/Surface8.h"

namespace tarvex::test {

inline ::testing::AssertionResult MatchesGolden(const Surface8& surface, const std::string& name) {
    const std::string path = std::string(TARVEX_GOLDEN_DIR) + "/" + name + ".png";
    const PalettePicture actual = PictureOf(surface);
    const char* update = std::getenv("TARVEX_UPDATE_GOLDEN");
    if (update && std::strcmp(update, "1") == 0) {
        if (!WritePalettePng(path, actual)) return ::testing::AssertionFailure() << "cannot write " << path;
        return ::testing::AssertionSuccess() << "rewrote " << path;
    }
    PalettePicture expected;
    if (!ReadPalettePng(path, expected))
        return ::testing::AssertionFailure() << "cannot read " << path << " (TARVEX_UPDATE_GOLDEN=1 writes it)";
    // The sizes must agree before the loop below, which uses one index for both pictures.
    if (expected.width != actual.width || expected.height != actual.height)
        return ::testing::AssertionFailure() << name << ": golden is " << expected.width << " x " << expected.height
                                             << ", surface " << actual.width << " x " << actual.height;
    size_t differing = 0, first = 0;
    for (size_t i = 0; i < actual.pixels.size(); ++i) {
        // The count goes up only for differing pixels, and the first of them also sets the
        // position to report.
        if (actual.pixels[i] != expected.pixels[i] && differing++ == 0) first = i;
    }
    if (differing == 0) return ::testing::AssertionSuccess();
    const int x = int(first % size_t(actual.width));
    // Pictures start at the top but surface rows count from the bottom: at height 120, picture row
    // 0 is reported as row 119.
    const int row = actual.height - 1 - int(first / size_t(actual.width));
    return ::testing::AssertionFailure() << name << ": " << differing << " pixels differ, first at column " << x
                                         << ", row " << row << " (golden " << int(expected.pixels[first])
                                         << ", drawn " << int(actual.pixels[first]) << ")";
}

} // namespace tarvex::test
