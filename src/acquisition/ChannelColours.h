#pragma once
// The built-in channel colours (0x00RRGGBB), one per display channel, chosen
// to be told apart at a glance on the black plot. They are only defaults:
// colours stored in the settings, presets and wave files take their place.
#include <array>
#include <cstdint>

namespace tarvex {

constexpr std::array<uint32_t, 8> kDefaultChannelColours = {
    0xFFFF00, // yellow
    0x00FFFF, // cyan
    0xFF00FF, // magenta
    0x4080FF, // blue, light enough to read on black
    0xFF8000, // orange
    0x00FF00, // green
    0xFF3030, // red
    0xFFFFFF, // white
};

} // namespace tarvex
