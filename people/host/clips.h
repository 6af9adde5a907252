#pragma once
// The presenter's video clips: short named clips kept in `host/v1` of the
// data root, fetched from the web service the first time a page asks for
// them. One call downloads at a time; the others answer from disk.
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace cv::people {

inline constexpr size_t kMaxClipBytes = 12'582'912;
inline constexpr size_t kMaxClipNames = 64;

// 1 to 4 bytes of lower-case ASCII letters and digits.
bool is_clip_name(std::string_view name);
// The first kMaxClipNames valid names in request order, each once.
std::vector<std::string> valid_clip_names(const std::vector<std::string>& names);

// The first bytes of a clip of `ext`: the EBML magic of WebM/Matroska
// ("webm"), or an ISO media box ("mov").
bool looks_like_clip(std::string_view head, std::string_view ext);

// Name -> full path of every clip whose file is there and holds a clip.
Json find_present_host_files(const std::filesystem::path& folder,
                             const std::vector<std::string>& names, const std::string& ext);

// {"dir": the clip folder, "have": the present clips after this call}, or
// "no_dir". `ext` is "mov" exactly, else "webm".
Result<Json> host_files(const std::vector<std::string>& names, const std::string& ext);

}  // namespace cv::people
