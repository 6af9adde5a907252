#include <atomic>

#include "platform/lazy_module.h"
#include "platform/png.h"

namespace cv::platform {

std::optional<std::string> encode_png_rgba(uint32_t width, uint32_t height, const uint8_t* rgba) {
    static std::atomic<const PngTable*> loaded{nullptr};
    const PngTable* t = loaded.load(std::memory_order_acquire);
    if (!t) {
        auto table = module_table<PngTable>("libcv_png.so", "cv_png_table");
        if (!table) return std::nullopt;
        t = *table;
        loaded.store(t, std::memory_order_release);
    }
    return t->encode_rgba(width, height, rgba);
}

}  // namespace cv::platform
