#pragma once
// Row converters from palette indices to 0xAARRGGBB pixels through a
// 256-entry table: a portable one and, where the processor has it, an AVX2
// one that ToRgb32 prefers. Both give identical pixels.
#include <cstddef>
#include <cstdint>

namespace tarvex::surface_detail {

using ConvertRowFn = void (*)(const uint8_t* src, uint32_t* dst, size_t count, const uint32_t* lut);

void ConvertRowPortable(const uint8_t* src, uint32_t* dst, size_t count, const uint32_t* lut);
// Null where the processor or the build lacks AVX2.
ConvertRowFn ConvertRowAvx2();
// What ToRgb32 uses.
ConvertRowFn ActiveConvertRow();

} // namespace tarvex::surface_detail
