#pragma once
// The decoder paths this machine has, and a guard that switches to one of
// them for the scope of a test step.
#include <gtest/gtest.h>

#include <vector>

#include "acquisition/Decode.h"

namespace tarvex::test {

inline std::vector<DecodePath> AvailableDecodePaths() {
    const DecodePath saved = ActiveDecodePath();
    std::vector<DecodePath> paths{DecodePath::Portable};
    if (SetDecodePath(DecodePath::Avx2)) paths.push_back(DecodePath::Avx2);
    SetDecodePath(saved);
    return paths;
}

class UsePath {
public:
    explicit UsePath(DecodePath path) : saved_(ActiveDecodePath()) { EXPECT_TRUE(SetDecodePath(path)); }
    ~UsePath() { SetDecodePath(saved_); }
    UsePath(const UsePath&) = delete;
    UsePath& operator=(const UsePath&) = delete;

private:
    DecodePath saved_;
};

} // namespace tarvex::test
