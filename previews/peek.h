#pragma once
// Looking into any folder, also one that is no footage source: its media
// files in the shape of library items, each with a poster when one is
// already known. Reads only: adds nothing, queues nothing, sends nothing.
#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/path_text.h"
#include "core/result.h"

namespace cv::previews {

inline constexpr size_t kPeekFileLimit = 20'000;

struct PeekEntry {
    std::string id;
    PathBytes path;
    std::string name;
    PathBytes dir;  // below the peeked folder, components joined by "/"
    std::string ext;
    uint64_t size = 0;
    bool still = false;
    std::string poster;  // an existing poster file, or ""
};

inline auto json_record(PeekEntry*) {
    using namespace json;
    using E = PeekEntry;
    return record<E>("PeekEntry", field("id", &E::id), field("path", &E::path),
                     field("name", &E::name), field("dir", &E::dir), field("ext", &E::ext),
                     field("size", &E::size), field("still", &E::still),
                     field("poster", &E::poster));
}

// The peeked folder as the walk is given it: white space trimmed, trailing
// separators dropped ("/" stays "/").
std::string peek_folder_path(std::string_view path);

// footage_peek: at most 20,000 files, sorted by dir then name (bytes; equal
// ones keep the walk's order). "Папка не найдена" for no folder.
Result<std::vector<PeekEntry>> peek_folder(const std::string& path);

}  // namespace cv::previews
