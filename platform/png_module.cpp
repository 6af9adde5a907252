// The PNG module (libcv_png.so): libpng behind the table of platform/png.h.
#include <png.h>

#include <csetjmp>

#include "platform/png.h"

namespace cv::platform {

namespace {

void append_bytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), length);
}

void no_flush(png_structp) {}

// Kept free of objects with destructors: libpng reports errors by longjmp.
bool encode_into(std::string* out, uint32_t width, uint32_t height, const uint8_t* rgba) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, append_bytes, no_flush);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    const size_t stride = static_cast<size_t>(width) * 4;
    for (uint32_t y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(rgba + stride * y));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

std::optional<std::string> encode_rgba(uint32_t width, uint32_t height, const uint8_t* rgba) {
    if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu)
        return std::nullopt;
    std::string out;
    if (!encode_into(&out, width, height, rgba)) return std::nullopt;
    return out;
}

const PngTable kTable{.encode_rgba = encode_rgba};

}  // namespace

}  // namespace cv::platform

extern "C" const cv::platform::PngTable* cv_png_table() {
    return &cv::platform::kTable;
}
