#include "shell/picture.h"

#include <openssl/evp.h>

#include "core/base64.h"

namespace cv::shell {

namespace {

void put32(std::string& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
void put16(std::string& out, size_t at, uint16_t v) {
    out[at] = static_cast<char>(v & 0xff);
    out[at + 1] = static_cast<char>(v >> 8);
}

}  // namespace

std::string bmp_file(int width, int height, const std::vector<uint8_t>& bgra) {
    const size_t w = width > 0 ? static_cast<size_t>(width) : 0;
    const size_t h = height > 0 ? static_cast<size_t>(height) : 0;
    const size_t stride = (w * 3 + 3) / 4 * 4;
    std::string out(54 + h * stride, '\0');
    out[0] = 'B';
    out[1] = 'M';
    put32(out, 2, static_cast<uint32_t>(out.size()));
    put32(out, 10, 54);
    put32(out, 14, 40);
    put32(out, 18, static_cast<uint32_t>(w));
    put32(out, 22, static_cast<uint32_t>(-static_cast<int32_t>(h)));  // top-down rows
    put16(out, 26, 1);
    put16(out, 28, 24);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            size_t src = (y * w + x) * 4;
            if (src + 2 >= bgra.size()) break;
            size_t dst = 54 + y * stride + x * 3;
            out[dst] = static_cast<char>(bgra[src]);
            out[dst + 1] = static_cast<char>(bgra[src + 1]);
            out[dst + 2] = static_cast<char>(bgra[src + 2]);
        }
    return out;
}

}  // namespace cv::shell
