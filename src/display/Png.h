#pragma once
// A small PNG writer and reader: 8-bit palette pictures (what the surfaces
// hold) and 24-bit RGB pictures (composed views), one IDAT chunk, no
// interlacing, filter 0 on every row.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "display/Surface8.h"

namespace tarvex {

// An 8-bit palette picture, rows top down, `width` bytes a row.
struct PalettePicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
    Palette256 palette{};  // 0x00RRGGBB; entries past paletteSize are 0
    int paletteSize = 0;
};

// Largest side and pixel count the reader accepts.
constexpr int kPngMaxSide = 16384;
constexpr uint64_t kPngMaxPixels = 64ull << 20;

// Encodes `height` rows of `width` palette indices (top row first, rows
// rowStride bytes apart) with all 256 palette entries. Empty on bad sizes.
std::vector<uint8_t> EncodePalettePng(int width, int height, const uint8_t* pixels, size_t rowStride,
                                      const Palette256& palette);
// Encodes 0x..RRGGBB pixels (the top byte is ignored), rows top down,
// rowStride pixels apart, as 24-bit RGB.
std::vector<uint8_t> EncodeRgbPng(int width, int height, const uint32_t* pixels, size_t rowStride);

// Decodes an 8-bit palette PNG: bit depth 8, colour type 3, no interlace,
// every row with filter 0, chunk CRCs correct, the inflated data exactly the
// picture's size; ancillary chunks are skipped. False on anything else.
bool DecodePalettePng(const uint8_t* data, size_t size, PalettePicture& out);

// The surface as a picture: its top row first, so that it shows upright.
PalettePicture PictureOf(const Surface8& surface);

// File forms. Writes go to the path directly; false on any I/O failure.
bool WritePalettePng(const std::string& path, const PalettePicture& picture);
bool WriteRgbPng(const std::string& path, int width, int height, const uint32_t* pixels, size_t rowStride);
bool ReadPalettePng(const std::string& path, PalettePicture& out);

} // namespace tarvex
