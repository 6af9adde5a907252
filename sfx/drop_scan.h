#pragma once
// What a drop on the library holds, before anything is imported: folders
// with sounds, loose sounds and videos, which of them the section already
// has, where an import would go, and how many of a small sample are long.
#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/path_text.h"
#include "sfx/keys.h"

namespace cv::sfx {

// Paths are bytes; JSON: their lossless text form. Names are for the eye.
struct DropFolder {
    PathBytes path;
    std::string name;
    uint64_t n = 0;
    bool known = false;
};
inline auto json_record(DropFolder*) {
    using namespace json;
    using D = DropFolder;
    return record<D>("DropFolder", field("path", &D::path), field("name", &D::name),
                     field("n", &D::n), field("known", &D::known));
}

struct SfxDropScanResult {
    std::vector<DropFolder> folders;
    std::vector<PathBytes> files;
    uint64_t videos = 0;
    uint64_t known_files = 0;
    uint64_t skipped = 0;
    uint64_t sources = 0;
    bool import_on = false;
    PathBytes import_dir;
    uint64_t long_count = 0;
    uint64_t short_count = 0;
};
inline auto json_record(SfxDropScanResult*) {
    using namespace json;
    using R = SfxDropScanResult;
    return record<R>("SfxDropScanResult", field("folders", &R::folders), field("files", &R::files),
                     field("videos", &R::videos), field("known_files", &R::known_files),
                     field("skipped", &R::skipped), field("sources", &R::sources),
                     field("import_on", &R::import_on), field("import_dir", &R::import_dir),
                     field("long", &R::long_count), field("short", &R::short_count));
}

// Changes nothing; at most six files of a folder and 24 in all are probed.
SfxDropScanResult sfx_drop_scan(const std::vector<std::string>& paths, Section section);

// `key` equals one of the folder keys or lies inside one (no ".." part).
bool key_is_known(const std::string& key, const std::vector<std::string>& folder_keys);

}  // namespace cv::sfx
