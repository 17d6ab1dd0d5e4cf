/*
 * Turns PNG or JPEG bytes into RGBA pixels, choosing the library by the first bytes of the data.
 * Both paths read the header, check the claimed size against the limits, and only then size the
 * pixel buffer and decode. decode() empties the result at the start and again after a failure, so
 * the helpers may leave it half filled.
 */
#include "PictureDecoder.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <png.h>

namespace Nerix::picture {

namespace {

// The sides are checked before the product, so two values that each fit an int are multiplied as
// 64-bit numbers and cannot overflow.
bool withinLimits(int64_t w, int64_t h, const Limits& limits) {
    return w > 0 && h > 0 && w <= limits.maxSide && h <= limits.maxSide && w * h <= limits.maxPixels;
}

bool decodePng(const uint8_t* data, size_t size, const Limits& limits, Decoded& out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size)) return false;
    if (!withinLimits(image.width, image.height, limits)) {
        png_image_free(&image);
        return false;
    }
    // Set before the size is computed: PNG_IMAGE_SIZE depends on the format, here four bytes a
    // pixel.
    image.format = PNG_FORMAT_RGBA;
    out.rgba.assign(PNG_IMAGE_SIZE(image), 0);
    const bool ok = png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) != 0 &&
                    (image.warning_or_error & PNG_IMAGE_ERROR) == 0;
    png_image_free(&image);
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    return ok;
}

struct JpegError {
    // First member, so that jpegFail() can cast the manager's address back to the whole struct.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// libjpeg does not expect error_exit to return, so this jumps back into decodeJpeg(), which
// destroys the decompressor and returns false.
void jpegFail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }
void jpegQuiet(j_common_ptr) {}

bool decodeJpeg(const uint8_t* data, size_t size, const Limits& limits, Decoded& out) {
    jpeg_decompress_struct info{};
    JpegError error{};
    std::vector<uint8_t> row;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegFail;
    error.manager.output_message = jpegQuiet;
    // Nothing with a destructor lives between setjmp and a longjmp back to it.
    if (setjmp(error.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK ||
        !withinLimits(info.image_width, info.image_height, limits)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // jpeg_read_header() sets a default here, so the choice has to come after it and before
    // jpeg_start_decompress().
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    const size_t w = info.output_width, h = info.output_height;
    out.width = static_cast<int>(w);
    out.height = static_cast<int>(h);
    // Filling with 255 makes each pixel opaque; the loop below writes only red, green and blue.
    out.rgba.assign(w * h * 4, 255);
    row.resize(w * 3);
    while (info.output_scanline < info.output_height) {
        const size_t y = info.output_scanline;
        JSAMPROW rows[1] = {row.data()};
        if (jpeg_read_scanlines(&info, rows, 1) != 1) break;
        uint8_t* dst = &out.rgba[y * w * 4];
        for (size_t x = 0; x < w; ++x) {
            dst[4 * x] = row[3 * x];
            dst[4 * x + 1] = row[3 * x + 1];
            dst[4 * x + 2] = row[3 * x + 2];
        }
    }
    // A file that ends early makes libjpeg warn and pad; a picture with
    // missing data is not shown.
    const bool complete = info.output_scanline == info.output_height && error.manager.num_warnings == 0;
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return complete;
}

}  // namespace

bool decode(const uint8_t* data, size_t size, const Limits& limits, Decoded& out) {
    out = {};
    if (data == nullptr || size < 8) return false;
    bool ok = false;
    if (data[0] == 0x89 && data[1] == 'P' && data[2] == 'N' && data[3] == 'G')
        ok = decodePng(data, size, limits, out);
    else if (data[0] == 0xff && data[1] == 0xd8)
        ok = decodeJpeg(data, size, limits, out);
    if (!ok) out = {};
    return ok;
}

}  // namespace Nerix::picture
