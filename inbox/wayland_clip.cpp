#include "inbox/wayland_clip.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "core/text.h"
#include "inbox/clip.h"
#include "platform/clipboard.h"
#include "platform/process.h"

namespace cv::inbox {

namespace {

constexpr auto kPasteLimit = std::chrono::seconds(3);
// A BMP file's own header before the bitmap block dib_to_png reads.
constexpr size_t kBmpFileHeader = 14;

std::optional<std::string> paste(std::vector<std::string> args) {
    platform::SpawnOptions opt;
    opt.argv = {"wl-paste"};
    opt.argv.insert(opt.argv.end(), args.begin(), args.end());
    opt.below_normal_priority = false;
    auto r = platform::run_process(opt, kPasteLimit);
    if (!r || r->timed_out || r->exit_code != 0) return std::nullopt;
    return std::move(r->out);
}

}  // namespace

bool wayland_clipboard_usable() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    if (!display || !*display) return false;
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (dir.empty()) continue;
        const auto file = std::filesystem::path(dir) / "wl-paste";
        std::error_code ec;
        if (std::filesystem::is_regular_file(file, ec) && ::access(file.c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

std::optional<std::string> wayland_clipboard_png() {
    auto types = paste({"--list-types"});
    if (!types) return std::nullopt;
    bool png = false, bmp = false;
    for_each_line(*types, [&](std::string_view line) {
        line = trim_ascii(line);
        if (line == "image/png") png = true;
        if (line == "image/bmp") bmp = true;
    });
    if (png) {
        auto bytes = paste({"--no-newline", "--type", "image/png"});
        if (bytes && !bytes->empty()) return bytes;
    }
    if (bmp) {
        auto bytes = paste({"--no-newline", "--type", "image/bmp"});
        if (bytes && bytes->size() > kBmpFileHeader && bytes->starts_with("BM"))
            return platform::dib_to_png(std::string_view(*bytes).substr(kBmpFileHeader));
    }
    return std::nullopt;
}

std::optional<std::string> clipboard_png() {
    if (wayland_clipboard_usable()) return wayland_clipboard_png();
    return platform::read_clipboard_png();
}

uint64_t clipboard_changes() {
    if (!wayland_clipboard_usable()) return platform::clipboard_change_count();
    auto png = wayland_clipboard_png();
    return png ? picture_sig(*png) : no_picture_sig();
}

}  // namespace cv::inbox
