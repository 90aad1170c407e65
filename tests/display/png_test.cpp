// The PNG writer and reader.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "display/Png.h"
#include "display/Surface8.h"

using namespace tarvex;

namespace {

// Each byte is widened to uint32_t before its shift, so a first byte of 0x80 or more never reaches
// the sign bit of an int.
uint32_t BE(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

void PutBE(std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

// The length counts the body alone, while the CRC runs over type and body. An empty body therefore
// still takes 12 bytes: length, type and CRC.
void Chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& body) {
    PutBE(out, uint32_t(body.size()));
    // Kept as an offset, not a pointer, because the inserts below may reallocate the vector.
    const size_t at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    PutBE(out, uint32_t(crc32(0, out.data() + at, uInt(4 + body.size()))));
}

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& raw) {
    // compressBound gives the worst case; compress then overwrites size with the bytes really
    // written, and the resize drops the rest.
    uLongf size = compressBound(uLong(raw.size()));
    std::vector<uint8_t> out(size);
    EXPECT_EQ(compress(out.data(), &size, raw.data(), uLong(raw.size())), Z_OK);
    out.resize(size);
    return out;
}

// A 3 x 2 palette picture put together by hand from its filtered rows.
std::vector<uint8_t> HandMade(const std::vector<uint8_t>& filtered, uint8_t colourType = 3) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    PutBE(ihdr, 3);
    PutBE(ihdr, 2);
    // Bit depth 8, the colour type, then zero for compression, filter method and interlace: 13
    // bytes with the two sizes.
    ihdr.insert(ihdr.end(), {8, colourType, 0, 0, 0});
    Chunk(png, "IHDR", ihdr);
    Chunk(png, "tEXt", {'a', 0, 'b'}); // ancillary: skipped
    Chunk(png, "PLTE", {1, 2, 3, 4, 5, 6});
    Chunk(png, "IDAT", Deflate(filtered));
    Chunk(png, "IEND", {});
    return png;
}

TEST(Png, SurfaceRoundTripsTopRowFirst) {
    Surface8 s(37, 5); // stride 40: padding is not part of the picture
    // No two pixels are alike, since x stays below 40, and the largest value, 4 * 40 + 36 = 196,
    // fits a byte.
    for (int r = 0; r < 5; ++r)
        for (int x = 0; x < 37; ++x) s.Row(r)[x] = uint8_t(r * 40 + x);
    s.Palette()[17] = 0x123456;
    const PalettePicture picture = PictureOf(s);
    // The surface's last row is the picture's top one: 160 is expected here, where an unflipped
    // copy would give 0.
    EXPECT_EQ(picture.pixels[0], s.Row(4)[0]);
    const std::vector<uint8_t> png =
        EncodePalettePng(picture.width, picture.height, picture.pixels.data(), 37, picture.palette);
    PalettePicture back;
    ASSERT_TRUE(DecodePalettePng(png.data(), png.size(), back));
    EXPECT_EQ(back.width, 37);
    EXPECT_EQ(back.height, 5);
    EXPECT_EQ(back.paletteSize, 256);
    EXPECT_EQ(back.pixels, picture.pixels);
    EXPECT_EQ(back.palette, s.Palette());

    // Every truncation fails cleanly.
    for (size_t n = 0; n < png.size(); ++n) EXPECT_FALSE(DecodePalettePng(png.data(), n, back)) << n;

    const std::string path = ::testing::TempDir() + "tarvex_png_test.png";
    ASSERT_TRUE(WritePalettePng(path, picture));
    PalettePicture fromFile;
    ASSERT_TRUE(ReadPalettePng(path, fromFile));
    EXPECT_EQ(fromFile.pixels, picture.pixels);
    std::remove(path.c_str());
    EXPECT_FALSE(ReadPalettePng(path, fromFile));
}

TEST(Png, ReaderRefusesWhatItDoesNotKnow) {
    // Each row is a filter byte of 0 followed by three palette indexes.
    const std::vector<uint8_t> rows = {0, 1, 0, 1, 0, 0, 1, 1};
    std::vector<uint8_t> good = HandMade(rows);
    PalettePicture p;
    // The intact picture has to decode first, or the refusals below would prove nothing.
    ASSERT_TRUE(DecodePalettePng(good.data(), good.size(), p));
    EXPECT_EQ(p.paletteSize, 2);
    EXPECT_EQ(p.palette[1], 0x040506u);
    EXPECT_EQ(p.pixels, (std::vector<uint8_t>{1, 0, 1, 0, 1, 1}));

    struct Case {
        const char* what;
        std::vector<uint8_t> png;
    };
    // These are built afresh with matching CRCs, so only the named fault can cause the refusal.
    // The right data length is 2 * (1 + 3) = 8 bytes; the cases have 7 and 9.
    std::vector<Case> cases = {
        {"sub filter", HandMade({1, 1, 0, 1, 0, 0, 1, 1})},
        {"short data", HandMade({0, 1, 0, 1, 0, 0, 1})},
        {"long data", HandMade({0, 1, 0, 1, 0, 0, 1, 1, 0})},
        {"RGB", HandMade(rows, 2)},
    };
    std::vector<uint8_t> crc = good;
    // Skips the signature (8), length and type (8) and body (13) to reach offset 29, the first CRC
    // byte.
    crc[8 + 8 + 13] ^= 1; // IHDR's CRC
    cases.push_back({"bad CRC", crc});
    std::vector<uint8_t> length = good;
    length[8 + 3] = 200; // IHDR claims more than it has
    cases.push_back({"bad length", length});
    std::vector<uint8_t> huge = good;
    huge[8] = 0xFF; // length beyond 2^31
    cases.push_back({"huge length", huge});
    std::vector<uint8_t> signature = good;
    signature[1] = 'Q';
    cases.push_back({"signature", signature});
    for (const Case& c : cases) EXPECT_FALSE(DecodePalettePng(c.png.data(), c.png.size(), p)) << c.what;
}

TEST(Png, RgbPictureHoldsThreeBytesAPixel) {
    // The top byte of a pixel must not matter, so it differs between the first two. With a row
    // step of 2 instead of 3, 0xDEAD would show up in row 1.
    const uint32_t pixels[] = {0xFF102030, 0x00405060, 0xDEAD, // row 0, then one pixel of padding
                               0x00708090, 0x00A0B0C0, 0};
    const std::vector<uint8_t> png = EncodeRgbPng(2, 2, pixels, 3);
    // Signature, IHDR (12 + 13) and an empty IEND; anything beyond that leaves room for the IDAT.
    ASSERT_GT(png.size(), 8u + 25 + 12);
    EXPECT_EQ(BE(png.data() + 8 + 8), 2u); // width
    EXPECT_EQ(png[8 + 8 + 9], 2);          // colour type RGB
    const uint8_t* idat = png.data() + 8 + 25;
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(idat + 4), 4), "IDAT");
    // Two rows of a filter byte and 2 * 3 colour bytes; uncompress fails if the data holds more
    // than these 14.
    std::vector<uint8_t> rows(2 * 7);
    uLongf size = uLongf(rows.size());
    ASSERT_EQ(uncompress(rows.data(), &size, idat + 8, BE(idat)), Z_OK);
    EXPECT_EQ(rows, (std::vector<uint8_t>{0, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0, 0x70, 0x80, 0x90, 0xA0, 0xB0,
                                          0xC0}));
    EXPECT_TRUE(EncodeRgbPng(0, 2, pixels, 3).empty());
}

} // namespace
