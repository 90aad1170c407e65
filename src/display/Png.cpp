/*
 * Converts pixel rows to PNG bytes and palette PNG bytes back to pixel rows, with file versions of
 * both. Both encoders copy their rows into one buffer with a filter byte ahead of each row, and
 * Assemble compresses it and wraps it in chunks. An encoder reports failure as an empty vector,
 * which WriteFile turns into false before it touches the path. Decoding walks the chunks in order,
 * gathers the IDAT bodies, then inflates them in one go and strips the filter bytes. Both
 * directions share SizesOk, so they accept the same dimensions.
 */
#include "display/Png.h"

#include "platform/FileIo.h"
#include "platform/OutputFile.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace tarvex {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Most significant byte first, as PNG stores its integers: 300 becomes 00 00 01 2C.
void PutU32BE(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
// Each byte is widened before the shift, so a first byte of 0x80 or more does not run into the
// sign bit of int.
uint32_t GetU32BE(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

void AppendChunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, size_t size) {
    uint8_t head[8];
    PutU32BE(head, uint32_t(size));
    std::memcpy(head + 4, type, 4);
    out.insert(out.end(), head, head + 8);
    // IEND passes a null pointer with size 0, so data is not touched when the chunk is empty.
    if (size) out.insert(out.end(), data, data + size);
    // The CRC covers the type and the data but not the length, hence the start at head + 4.
    uLong crc = crc32(0L, head + 4, 4);
    // crc32 takes its length as uInt: feed large chunks in pieces.
    for (size_t done = 0; done < size;) {
        const size_t piece = std::min<size_t>(size - done, 1u << 30);
        crc = crc32(crc, data + done, uInt(piece));
        done += piece;
    }
    uint8_t tail[4];
    PutU32BE(tail, uint32_t(crc));
    out.insert(out.end(), tail, tail + 4);
}

// Both limits matter: 8192 x 8192 is exactly kPngMaxPixels and passes, while 16384 x 16384 passes
// the side test but has four times too many pixels. The product is formed in 64 bits.
bool SizesOk(int width, int height) {
    return width > 0 && height > 0 && width <= kPngMaxSide && height <= kPngMaxSide &&
           uint64_t(width) * uint64_t(height) <= kPngMaxPixels;
}

// Signature, IHDR, the palette if any, one IDAT of the filtered rows, IEND.
std::vector<uint8_t> Assemble(int width, int height, uint8_t colourType, const uint8_t* plte, size_t plteSize,
                              const std::vector<uint8_t>& filtered) {
    uLongf packedSize = compressBound(uLong(filtered.size()));
    std::vector<uint8_t> packed(packedSize);
    // packedSize goes in as the buffer's capacity, the worst case from compressBound, and comes
    // back as the length really used, to which the vector is then cut.
    if (compress2(packed.data(), &packedSize, filtered.data(), uLong(filtered.size()), 6) != Z_OK) return {};
    packed.resize(packedSize);

    std::vector<uint8_t> out(kSignature, kSignature + 8);
    uint8_t ihdr[13];
    PutU32BE(ihdr, uint32_t(width));
    PutU32BE(ihdr + 4, uint32_t(height));
    ihdr[8] = 8;          // bit depth
    ihdr[9] = colourType; // 2 = RGB, 3 = palette
    ihdr[10] = 0;         // deflate
    ihdr[11] = 0;         // adaptive filtering
    ihdr[12] = 0;         // no interlace
    AppendChunk(out, "IHDR", ihdr, sizeof ihdr);
    if (plte) AppendChunk(out, "PLTE", plte, plteSize);
    AppendChunk(out, "IDAT", packed.data(), packed.size());
    AppendChunk(out, "IEND", nullptr, 0);
    return out;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return false;
    OutputFile out;
    // The && order matters: Commit is reached only after the file was created and every byte
    // written.
    return out.Create(path) && WriteFull(out.Fd(), bytes.data(), bytes.size()) && out.Commit();
}

// Inflates the concatenated IDAT data into exactly `expected` bytes.
bool InflateExact(const std::vector<uint8_t>& packed, std::vector<uint8_t>& out, size_t expected) {
    out.assign(expected, 0);
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return false;
    zs.next_in = const_cast<Bytef*>(packed.data());
    zs.avail_in = uInt(packed.size());
    zs.next_out = out.data();
    zs.avail_out = uInt(expected);
    // One call with Z_FINISH is enough because all input and the whole output space are present.
    // Data that would inflate past `expected` cannot reach Z_STREAM_END, and shorter data leaves
    // avail_out above 0, so both are refused.
    int rc = inflate(&zs, Z_FINISH);
    // A stream that ends exactly at the picture's end and uses all input.
    const bool ok = rc == Z_STREAM_END && zs.avail_out == 0 && zs.avail_in == 0;
    inflateEnd(&zs);
    return ok;
}

} // namespace

std::vector<uint8_t> EncodePalettePng(int width, int height, const uint8_t* pixels, size_t rowStride,
                                      const Palette256& palette) {
    if (!pixels || !SizesOk(width, height)) return {};
    // One extra byte a row for the filter type: a 3 x 2 picture takes 8 bytes and its second row
    // starts at byte 4.
    std::vector<uint8_t> filtered(size_t(height) * (size_t(width) + 1));
    for (int y = 0; y < height; ++y) {
        uint8_t* row = filtered.data() + size_t(y) * (size_t(width) + 1);
        row[0] = 0;
        std::memcpy(row + 1, pixels + size_t(y) * rowStride, size_t(width));
    }
    uint8_t plte[768];
    // Entries are 0x00RRGGBB and PLTE wants R, G, B bytes, so 0x00FF8040 is stored as FF 80 40.
    for (size_t i = 0; i < 256; ++i) {
        plte[3 * i] = uint8_t(palette[i] >> 16);
        plte[3 * i + 1] = uint8_t(palette[i] >> 8);
        plte[3 * i + 2] = uint8_t(palette[i]);
    }
    return Assemble(width, height, 3, plte, sizeof plte, filtered);
}

std::vector<uint8_t> EncodeRgbPng(int width, int height, const uint32_t* pixels, size_t rowStride) {
    if (!pixels || !SizesOk(width, height)) return {};
    const size_t rowBytes = size_t(width) * 3 + 1;
    std::vector<uint8_t> filtered(size_t(height) * rowBytes);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = filtered.data() + size_t(y) * rowBytes;
        const uint32_t* src = pixels + size_t(y) * rowStride;
        row[0] = 0;
        for (int x = 0; x < width; ++x) {
            row[1 + 3 * x] = uint8_t(src[x] >> 16);
            row[2 + 3 * x] = uint8_t(src[x] >> 8);
            row[3 + 3 * x] = uint8_t(src[x]);
        }
    }
    return Assemble(width, height, 2, nullptr, 0, filtered);
}

bool DecodePalettePng(const uint8_t* data, size_t size, PalettePicture& out) {
    out = PalettePicture{};
    if (!data || size < 8 || std::memcmp(data, kSignature, 8) != 0) return false;
    size_t at = 8;
    bool haveHeader = false, havePalette = false, idatDone = false, sawIdat = false;
    int width = 0, height = 0;
    std::vector<uint8_t> packed;
    for (;;) {
        // `at` never passes `size`, since each step forward was checked against the bytes left, so
        // this subtraction cannot wrap. The test must also come before the next one, which
        // subtracts 12 more.
        if (size - at < 12) return false; // every chunk has length, type and CRC
        const uint32_t length = GetU32BE(data + at);
        if (length > 0x7FFFFFFFu || length > size - at - 12) return false;
        const uint8_t* type = data + at + 4;
        const uint8_t* body = data + at + 8;
        const uint32_t stored = GetU32BE(body + length);
        uLong crc = crc32(0L, type, 4);
        crc = crc32(crc, body, uInt(length));
        if (uint32_t(crc) != stored) return false;
        at += 12 + size_t(length);

        const bool isIdat = std::memcmp(type, "IDAT", 4) == 0;
        // IDAT chunks must follow one another directly. Any other chunk after the first IDAT sets
        // this flag, and a later IDAT is then refused.
        if (sawIdat && !isIdat) idatDone = true;
        if (!haveHeader) {
            if (std::memcmp(type, "IHDR", 4) != 0 || length != 13) return false;
            // Capping at one above the limit keeps the conversion to int from going negative:
            // 0xFFFFFFFF becomes 16385, which SizesOk refuses.
            width = int(std::min<uint32_t>(GetU32BE(body), uint32_t(kPngMaxSide) + 1));
            height = int(std::min<uint32_t>(GetU32BE(body + 4), uint32_t(kPngMaxSide) + 1));
            if (!SizesOk(width, height)) return false;
            if (body[8] != 8 || body[9] != 3 || body[10] != 0 || body[11] != 0 || body[12] != 0) return false;
            haveHeader = true;
        } else if (std::memcmp(type, "PLTE", 4) == 0) {
            if (havePalette || sawIdat || length == 0 || length % 3 != 0 || length > 768) return false;
            out.paletteSize = int(length / 3);
            for (size_t i = 0; i < size_t(out.paletteSize); ++i)
                out.palette[i] = uint32_t(body[3 * i]) << 16 | uint32_t(body[3 * i + 1]) << 8 | body[3 * i + 2];
            havePalette = true;
        } else if (isIdat) {
            if (!havePalette || idatDone) return false;
            // Bounds the memory that many IDAT chunks can claim together, and keeps the total
            // within the uInt that InflateExact hands to zlib.
            if (packed.size() + length > kPngMaxPixels * 2) return false;
            packed.insert(packed.end(), body, body + length);
            sawIdat = true;
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            if (!sawIdat || length != 0) return false;
            break;
        } else if ((type[0] & 0x20) == 0) {
            // Bit 0x20 is clear in a capital first letter, which marks a critical chunk. A second
            // IHDR ends up here too, while a lower-case type such as tEXt is passed over, `at`
            // having already moved on.
            return false; // a critical chunk we do not know
        }
    }

    std::vector<uint8_t> filtered;
    const size_t rowBytes = size_t(width) + 1;
    if (!InflateExact(packed, filtered, rowBytes * size_t(height))) return false;
    out.pixels.resize(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = filtered.data() + size_t(y) * rowBytes;
        // Rows are copied without undoing any filter, so only type 0 gives correct pixels.
        if (row[0] != 0) return false;
        std::memcpy(out.pixels.data() + size_t(y) * size_t(width), row + 1, size_t(width));
    }
    // The size is set last, so after a failure width and height are still 0 from the reset at the
    // top.
    out.width = width;
    out.height = height;
    return true;
}

PalettePicture PictureOf(const Surface8& surface) {
    PalettePicture p;
    p.width = surface.Width();
    p.height = surface.Height();
    p.palette = surface.Palette();
    p.paletteSize = 256;
    p.pixels.resize(size_t(p.width) * size_t(p.height));
    // Surfaces store the bottom row first, so the order is turned round: with height 3, picture
    // row 0 comes from surface row 2. Only the width is copied, which drops the row padding.
    for (int y = 0; y < p.height; ++y)
        std::memcpy(p.pixels.data() + size_t(y) * size_t(p.width), surface.Row(p.height - 1 - y), size_t(p.width));
    return p;
}

bool WritePalettePng(const std::string& path, const PalettePicture& picture) {
    // Negative sizes count as 0 here, so such a picture without pixels passes this test and is
    // refused by the encoder's SizesOk instead.
    if (picture.pixels.size() != size_t(std::max(0, picture.width)) * size_t(std::max(0, picture.height)))
        return false;
    return WriteFile(path, EncodePalettePng(picture.width, picture.height, picture.pixels.data(),
                                            size_t(std::max(0, picture.width)), picture.palette));
}

bool WriteRgbPng(const std::string& path, int width, int height, const uint32_t* pixels, size_t rowStride) {
    return WriteFile(path, EncodeRgbPng(width, height, pixels, rowStride));
}

bool ReadPalettePng(const std::string& path, PalettePicture& out) {
    out = PalettePicture{};
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f) return false;
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    for (;;) {
        const size_t got = std::fread(buf, 1, sizeof buf, f.get());
        bytes.insert(bytes.end(), buf, buf + got);
        // Checked after every block, so an oversized file is given up at most one buffer past the
        // limit instead of being read whole.
        if (bytes.size() > kPngMaxPixels * 2 + 4096) return false;
        if (got < sizeof buf) break;
    }
    // A short read ends the loop at the end of the file and on an error alike; only ferror tells
    // them apart.
    if (std::ferror(f.get())) return false;
    return DecodePalettePng(bytes.data(), bytes.size(), out);
}

} // namespace tarvex
