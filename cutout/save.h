#pragma once
// Pictures the cut-out screens keep on disk: finished cut-outs in the output
// folder, clipboard pictures and video frames in the paste folder, edited
// cuts in their job folder, and the 2x upscale. Each answers the written
// file's path.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace cv::cutout {

namespace fs = std::filesystem;

// <folder>/<base>.png, else "<base> 2.png", "<base> 3.png" ... the first name
// nothing holds. Creates nothing.
fs::path unique_paste_name(const fs::path& folder, std::string_view base);
// Deletes the oldest entries (by modification time) beyond `keep`.
void keep_newest_files(const fs::path& folder, size_t keep);

// Base64 of a PNG file (trimmed, strict alphabet and padding), at least 8
// bytes with the PNG signature and at most `max_bytes`; none otherwise.
std::optional<std::string> decode_png_data(std::string_view data, size_t max_bytes);

Result<std::string> cutout_save(const std::string& data, const std::string& name);
Result<std::string> cutout_paste();
Result<std::string> cutout_frame_save(const std::string& data, const std::string& name);
Result<std::string> cutout_edit_save(const std::string& id, const std::string& data);

// The clipboard's picture as PNG bytes, none when it holds none. The
// program installs the platform's reader at start-up; tests install a fake.
// Without one the clipboard counts as empty.
using ClipboardPngReader = std::function<std::optional<std::string>()>;
void set_clipboard_png_reader(ClipboardPngReader reader);

// The engine's 2x enlargement of a PNG: {path, w, h} of up/x2_<ms>.png.
Result<Json> cutout_upscale(const std::string& data);

}  // namespace cv::cutout
