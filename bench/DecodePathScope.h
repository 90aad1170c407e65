#pragma once
// Switches the decoder to one of its paths for the scope of a benchmark.
#include "acquisition/Decode.h"

namespace tarvex {

class PathScope {
public:
    explicit PathScope(DecodePath path) : saved_(ActiveDecodePath()) { SetDecodePath(path); }
    ~PathScope() { SetDecodePath(saved_); }
    PathScope(const PathScope&) = delete;
    PathScope& operator=(const PathScope&) = delete;

private:
    DecodePath saved_;
};

} // namespace tarvex
