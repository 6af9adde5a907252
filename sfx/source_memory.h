#pragma once
// What each sound source held when it was last read, kept in the app data
// folder ("sfx_sources/"), so a source whose drive is unplugged (or whose
// folder can't be read just now) still shows its sounds, marked away,
// instead of an empty library.
#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/path_text.h"

namespace cv::sfx {

struct KeptFile {
    std::string rel;  // below the source, "/" between parts, its bytes
    uint64_t size = 0;
    int64_t mtime = 0;
    int64_t btime = 0;
    bool operator==(const KeptFile&) const = default;
};

// The files of `source` at its last read (none when it was never read).
std::vector<KeptFile> kept_listing(const std::string& source);
// Keeps a read's files; writes only when they differ from what is kept.
void keep_listing(const std::string& source, std::vector<KeptFile> files);

// A source as the presence service sees it now (platform/presence.h):
// "present", "empty", "unplugged", "unreadable" or "missing".
struct SfxSourceState {
    PathBytes path;
    std::string state;
};
inline auto json_record(SfxSourceState*) {
    using namespace json;
    using S = SfxSourceState;
    return record<S>("SfxSourceState", field("path", &S::path), field("state", &S::state));
}

}  // namespace cv::sfx
