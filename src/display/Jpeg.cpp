/*
 * Converts between 32-bit pixel rows and JPEG data held in memory, keeping libjpeg's jump-based
 * errors inside two internal functions. The public functions check arguments and own the vectors;
 * the internal ones own the libjpeg objects and destroy them on each return path. Encoding goes
 * through a malloc'd buffer that is copied into a vector, which the file writer then stores.
 * Decoding fills the caller's vector row by row and hands over the dimensions only on success.
 */
#include "display/Jpeg.h"

#include "platform/FileIo.h"
#include "platform/OutputFile.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace tarvex {

namespace {

// libjpeg reports fatal errors through error_exit, which must not return:
// it jumps back to the function that started the work. Nothing with a
// destructor lives between setjmp and the jump.
struct JumpError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// The cast works because mgr is the first member of JumpError, so the pointer libjpeg holds to it
// is also the pointer to the whole record.
void ErrorExit(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JumpError*>(info->err)->jump, 1);
}
// Replaces the default output to stderr. Warnings are still counted in num_warnings, which Decode
// relies on.
void Silent(j_common_ptr) {}

// Limits decoding only: at 8192 x 8192 the pixels take 256 MiB. The encoder accepts larger sides,
// so it can produce a picture that DecodeJpeg refuses.
constexpr int kMaxSide = 8192;

// Runs the encoder into a malloc'd buffer; false on failure.
bool Encode(int width, int height, const uint32_t* pixels, size_t rowStride, int quality, unsigned char* row,
            unsigned char** out, unsigned long* outSize) {
    jpeg_compress_struct c;
    JumpError err;
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = ErrorExit;
    err.mgr.output_message = Silent;
    // Must come before the first libjpeg call that can fail; a later fatal error resumes here with
    // a nonzero value.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        return false;
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, out, outSize);
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(height);
#if defined(JCS_EXTENSIONS) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // 0x..RRGGBB words are B, G, R, X bytes: the encoder takes the rows as
    // they are.
    c.input_components = 4;
    c.in_color_space = JCS_EXT_BGRX;
    (void)row;
#else
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
#endif
    // The defaults depend on in_color_space, so it is set first; they also set a quality, so the
    // caller's follows.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // The stride counts pixels, not bytes: with rowStride 1024, scanline 2 starts at pixel
        // 2048. jpeg_write_scanlines advances next_scanline.
        const uint32_t* p = pixels + size_t(c.next_scanline) * rowStride;
#if defined(JCS_EXTENSIONS) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        JSAMPROW r = reinterpret_cast<JSAMPROW>(const_cast<uint32_t*>(p));
#else
        for (int x = 0; x < width; ++x) {
            // 0x00112233 becomes the bytes 11, 22, 33, whatever the machine's byte order.
            row[3 * x] = uint8_t(p[x] >> 16);
            row[3 * x + 1] = uint8_t(p[x] >> 8);
            row[3 * x + 2] = uint8_t(p[x]);
        }
        JSAMPROW r = row;
#endif
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return true;
}

// Decodes into `pixels` (allocated by the caller once the size is known,
// through `grow`); false on failure.
bool Decode(const uint8_t* data, size_t size, std::vector<uint32_t>* pixels, std::vector<uint8_t>* row, int* w,
            int* h) {
    jpeg_decompress_struct d;
    JumpError err;
    d.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = ErrorExit;
    err.mgr.output_message = Silent;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, data, (unsigned long)size);
    if (jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    // Takes effect only between reading the header and starting decompression; greyscale files
    // also come out as three components.
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    const int width = int(d.output_width), height = int(d.output_height);
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || d.output_components != 3) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    // Vectors are resized here, before any further libjpeg call could jump.
    pixels->resize(size_t(width) * size_t(height));
    row->resize(size_t(width) * 3);
    while (d.output_scanline < d.output_height) {
        const int y = int(d.output_scanline);
        JSAMPROW r = row->data();
        if (jpeg_read_scanlines(&d, &r, 1) != 1) break;
        uint32_t* out = pixels->data() + size_t(y) * size_t(width);
        const uint8_t* s = row->data();
        for (int x = 0; x < width; ++x)
            out[x] = 0xFF000000u | uint32_t(s[3 * x]) << 16 | uint32_t(s[3 * x + 1]) << 8 | s[3 * x + 2];
    }
    // A truncated stream reports a warning; treat it as damage.
    const bool complete = d.output_scanline == d.output_height && err.mgr.num_warnings == 0;
    // Finishing before all rows were read is a fatal error in libjpeg, so it would jump back and
    // return false.
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    *w = width;
    *h = height;
    return complete;
}

} // namespace

std::vector<uint8_t> EncodeRgbJpeg(int width, int height, const uint32_t* pixels, size_t rowStride, int quality) {
    // A stride below the width would make rows overlap; 65500 is libjpeg's own limit on a side.
    if (!pixels || width <= 0 || height <= 0 || width > 65500 || height > 65500 || rowStride < size_t(width))
        return {};
    if (quality < 1) quality = 1;
    if (quality > 100) quality = 100;
    // Lives here rather than in Encode so that a jump never skips its destructor.
    std::vector<uint8_t> row(size_t(width) * 3);
    // Null tells jpeg_mem_dest to allocate the buffer itself.
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    const bool ok = Encode(width, height, pixels, rowStride, quality, row.data(), &out, &outSize);
    std::vector<uint8_t> result;
    if (ok && out) result.assign(out, out + outSize);
    std::free(out);
    return result;
}

bool WriteRgbJpeg(const std::string& path, int width, int height, const uint32_t* pixels, size_t rowStride,
                  int quality) {
    const std::vector<uint8_t> bytes = EncodeRgbJpeg(width, height, pixels, rowStride, quality);
    if (bytes.empty()) return false;
    OutputFile out;
    // Commit is reached only after every byte was written.
    return out.Create(path) && WriteFull(out.Fd(), bytes.data(), bytes.size()) && out.Commit();
}

bool DecodeJpeg(const uint8_t* data, size_t size, std::vector<uint32_t>& pixels, int& width, int& height) {
    pixels.clear();
    width = height = 0;
    if (!data || size < 4) return false;
    std::vector<uint8_t> row;
    // Decode may already have resized pixels when it fails, so they are cleared again and the
    // caller's width and height stay 0.
    int w = 0, h = 0;
    if (!Decode(data, size, &pixels, &row, &w, &h)) {
        pixels.clear();
        return false;
    }
    width = w;
    height = h;
    return true;
}

} // namespace tarvex
