#pragma once
// PNG writing through libpng, a module loaded on first use (libcv_png.so),
// so a start that never writes a picture never loads it.
#include <cstdint>
#include <optional>
#include <string>

namespace cv::platform {

// A PNG file of an RGBA picture (8 bits a channel, rows top first, no
// padding): colour type 6, no interlacing, the Sub filter on every row,
// fast deflate, and no chunks but IHDR, IDAT and IEND. None when the module
// cannot be loaded or the encoder fails. From any thread.
std::optional<std::string> encode_png_rgba(uint32_t width, uint32_t height, const uint8_t* rgba);

struct PngTable {
    std::optional<std::string> (*encode_rgba)(uint32_t width, uint32_t height, const uint8_t* rgba);
};

}  // namespace cv::platform

// The module's one export (platform/png_module.cpp).
extern "C" const cv::platform::PngTable* cv_png_table();
