#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/clipboard.h"
#include "platform/png.h"
#include "platform/x11_session.h"

namespace cv::platform {

namespace fs = std::filesystem;

namespace {

std::mutex& hooks_mutex() {
    static std::mutex m;
    return m;
}
ClipboardPictureHooks& hooks_slot() {
    static ClipboardPictureHooks h;
    return h;
}
ClipboardPictureHooks current_hooks() {
    std::lock_guard lock(hooks_mutex());
    return hooks_slot();
}

std::optional<fs::path> fake_clipboard_dir() {
    const char* dir = std::getenv("CV_FAKE_CLIPBOARD");
    if (!dir || !*dir) return std::nullopt;
    return fs::path(dir);
}

bool x11_display_set() {
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

// A BMP file carries the clipboard's bitmap block after its file header.
std::string bitmap_of_bmp_file(std::string bytes) {
    if (bytes.size() >= 14 && bytes[0] == 'B' && bytes[1] == 'M') bytes.erase(0, 14);
    return bytes;
}

std::optional<std::string> read_whole(const fs::path& file) {
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return std::nullopt;
    std::string out;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    if (!ok) return std::nullopt;
    return out;
}

// The stand-in's change count: every entry's name, size and change time.
uint64_t fake_change_count(const fs::path& dir) {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const void* data, size_t n) {
        auto* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    };
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        struct stat st {};
        if (::stat((dir / name).c_str(), &st) != 0) continue;
        mix(name.data(), name.size());
        mix(&st.st_size, sizeof st.st_size);
        mix(&st.st_ino, sizeof st.st_ino);
        mix(&st.st_mtim.tv_sec, sizeof st.st_mtim.tv_sec);
        mix(&st.st_mtim.tv_nsec, sizeof st.st_mtim.tv_nsec);
    }
    return h == 0 ? 1 : h;
}

std::optional<ClipboardPicture> fake_picture(const fs::path& dir) {
    if (auto png = read_whole(dir / "clipboard.png"); png && !png->empty())
        return ClipboardPicture{ClipboardPictureForm::png, std::move(*png)};
    if (auto bmp = read_whole(dir / "clipboard.bmp"); bmp && !bmp->empty())
        return ClipboardPicture{ClipboardPictureForm::dib, bitmap_of_bmp_file(std::move(*bmp))};
    return std::nullopt;
}

uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

}  // namespace

void set_clipboard_picture_hooks(ClipboardPictureHooks hooks) {
    std::lock_guard lock(hooks_mutex());
    hooks_slot() = std::move(hooks);
}

uint64_t clipboard_change_count() {
    if (auto h = current_hooks(); h.change_count) return h.change_count();
    if (auto dir = fake_clipboard_dir()) return fake_change_count(*dir);
    if (!x11_display_set()) return 0;
    const X11Table* x11 = x11_table();
    return x11 ? x11->clipboard_change_count() : 0;
}

std::optional<ClipboardPicture> clipboard_picture() {
    if (auto h = current_hooks(); h.picture) return h.picture();
    if (auto dir = fake_clipboard_dir()) return fake_picture(*dir);
    if (!x11_display_set()) return std::nullopt;
    const X11Table* x11 = x11_table();
    if (!x11) return std::nullopt;
    auto got = x11->clipboard_picture();
    if (!got) return std::nullopt;
    if (got->first == "image/png")
        return ClipboardPicture{ClipboardPictureForm::png, std::move(got->second)};
    return ClipboardPicture{ClipboardPictureForm::dib, bitmap_of_bmp_file(std::move(got->second))};
}

std::optional<std::string> read_clipboard_png() {
    auto pic = clipboard_picture();
    if (!pic || pic->bytes.empty()) return std::nullopt;
    if (pic->form == ClipboardPictureForm::png) return std::move(pic->bytes);
    return dib_to_png(pic->bytes);
}

std::optional<std::string> dib_to_png(std::string_view dib) {
    if (dib.size() < 40) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(dib.data());
    const uint32_t header_size = le32(p);
    const int32_t width = static_cast<int32_t>(le32(p + 4));
    const int32_t height = static_cast<int32_t>(le32(p + 8));
    const uint16_t bpp = le16(p + 14);
    const uint32_t compression = le32(p + 16);
    if (width < 1 || height == 0 || (bpp != 24 && bpp != 32) ||
        (compression != 0 && compression != 3))
        return std::nullopt;
    const uint64_t w = static_cast<uint64_t>(width);
    const uint64_t h = height < 0 ? uint64_t(-int64_t(height)) : uint64_t(height);
    const uint64_t stride = (w * bpp + 31) / 32 * 4;
    const uint64_t offset = compression == 3 && header_size == 40 ? 52 : header_size;
    if (offset > dib.size() || h > (dib.size() - offset) / stride) return std::nullopt;
    // Computed without overflow: w < 2^31 and h <= 2^31.
    if (w * h * 4 >= (uint64_t(1) << 32)) return std::nullopt;
    const size_t out_stride = static_cast<size_t>(w) * 4;
    std::vector<uint8_t> rgba(out_stride * static_cast<size_t>(h));
    bool any_alpha = false;
    for (uint64_t y = 0; y < h; ++y) {
        const uint64_t src_row = height > 0 ? h - 1 - y : y;
        const unsigned char* src = p + offset + src_row * stride;
        uint8_t* dst = rgba.data() + y * out_stride;
        if (bpp == 32) {
            for (uint64_t x = 0; x < w; ++x, src += 4, dst += 4) {
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
                dst[3] = src[3];
                any_alpha |= src[3] != 0;
            }
        } else {
            for (uint64_t x = 0; x < w; ++x, src += 3, dst += 4) {
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
                dst[3] = 255;
            }
        }
    }
    // A bitmap whose alpha is all zero carries no alpha at all.
    if (bpp == 32 && !any_alpha)
        for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    return encode_png_rgba(static_cast<uint32_t>(w), static_cast<uint32_t>(h), rgba.data());
}

}  // namespace cv::platform
