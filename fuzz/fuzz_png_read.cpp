// Arbitrary bytes as an 8-bit palette PNG; what decodes must encode and
// decode again to the same picture.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "display/Png.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tarvex::PalettePicture picture;
    if (!tarvex::DecodePalettePng(data, size, picture)) return 0;
    if (picture.pixels.size() != size_t(picture.width) * size_t(picture.height)) std::abort();
    const auto again = tarvex::EncodePalettePng(picture.width, picture.height, picture.pixels.data(),
                                                size_t(picture.width), picture.palette);
    tarvex::PalettePicture back;
    if (!tarvex::DecodePalettePng(again.data(), again.size(), back) || back.pixels != picture.pixels) std::abort();
    return 0;
}
