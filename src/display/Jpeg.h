#pragma once
// JPEG pictures through libjpeg: encoding composed views, decoding the
// splash picture. Failures are results (empty or false), never longjmp
// escapes to the caller.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvex {

// Encodes 0x..RRGGBB pixels (rows top down, rowStride pixels apart) with the
// quality 1..100. Empty on bad sizes or an encoder failure.
std::vector<uint8_t> EncodeRgbJpeg(int width, int height, const uint32_t* pixels, size_t rowStride, int quality);
bool WriteRgbJpeg(const std::string& path, int width, int height, const uint32_t* pixels, size_t rowStride,
                  int quality);

// Decodes a JPEG into 0xFFRRGGBB pixels, top down. False on damaged data or
// a picture larger than 8192 pixels a side.
bool DecodeJpeg(const uint8_t* data, size_t size, std::vector<uint32_t>& pixels, int& width, int& height);

} // namespace tarvex
