#pragma once
// Storyboards: the picture sheets (grids of small frames along the video)
// that a site lists among its formats. One storyboard format is chosen from
// the probe cache of a key, its sheets are fetched by four workers into
// sb/<key>/<format id>/ of the downloader folder, and the answer names the
// local files with their grid and timing.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "linkdl/errors.h"

namespace cv::linkdl {

struct StoryboardSheets {
    std::vector<std::string> sheets;  // full paths; "" for a sheet that is not on disk
    uint32_t cols = 1;
    uint32_t rows = 1;
    uint32_t fw = 0;
    uint32_t fh = 0;
    uint32_t n = 0;       // frames that carry pictures of the video
    double interval = 0;  // seconds between two frames, 0 when unknown
};
inline auto json_record(StoryboardSheets*) {
    using namespace cv::json;
    using S = StoryboardSheets;
    return record<S>("StoryboardSheets", field("sheets", &S::sheets), field("cols", &S::cols),
                     field("rows", &S::rows), field("fw", &S::fw), field("fh", &S::fh),
                     field("n", &S::n), field("interval", &S::interval));
}

// Bounds of one sheet; tests shorten the time.
struct SheetLimits {
    std::chrono::milliseconds timeout{20'000};
    size_t max_bytes = size_t(32) << 20;  // a sheet is a small picture
};
void set_sheet_limits(SheetLimits limits);

// The candidate `fetch_storyboard` takes among a probe's formats: the index
// in `formats`, or none.
std::optional<size_t> choose_storyboard(const Json& formats);

// Kinds: "gone" (no readable probe cache, or every sheet refused with 403),
// "unavailable" ("нет раскадровки"), "disk", "network".
LinkResult<StoryboardSheets> fetch_storyboard(const std::string& key);

// The command's body: the key check ("gone" for anything but a probe key,
// before any path is built), the fetch, and once on "gone" a fresh probe of
// the cached link and a second fetch. The error reply text on failure.
Result<StoryboardSheets> linkdl_storyboard(const std::string& key);

}  // namespace cv::linkdl
