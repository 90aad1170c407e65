#pragma once
// Input-divider codes of the wave files and presets: 1 = x1, 2 = x10,
// 3 = x100, 4 = x1000, 5 = x10000.
#include <cstdint>

namespace tarvex {

inline uint8_t DividerToCode(int32_t divider) {
    switch (divider) {
    case 10: return 2;
    case 100: return 3;
    case 1000: return 4;
    case 10000: return 5;
    default: return 1;
    }
}

// Raw values 10 and 100 are read as themselves (files written by early
// versions stored the divider itself).
inline int32_t DividerFromCode(uint8_t code) {
    switch (code) {
    case 2: return 10;
    case 3: return 100;
    case 4: return 1000;
    case 5: return 10000;
    case 10: return 10;
    case 100: return 100;
    default: return 1;
    }
}

} // namespace tarvex
