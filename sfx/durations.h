#pragma once
// The durations cache sfx_durs.json (path key -> [size, mtime, seconds],
// valid while size and time match) and the durations scan that fills it.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "sfx/keys.h"

namespace cv::sfx {

struct CachedDuration {
    uint64_t size = 0;
    uint64_t mtime = 0;
    double seconds = 0;
};
inline auto json_record(CachedDuration*) {
    using namespace json;
    using D = CachedDuration;
    return record<D>("CachedDuration", ArrayForm::written, field("size", &D::size, required),
                     field("mtime", &D::mtime, required), field("seconds", &D::seconds, required));
}

using DurationsCache = std::map<std::string, CachedDuration>;

std::optional<std::filesystem::path> sfx_durs_path();
// An empty map when the file is missing or any part of it does not read.
DurationsCache sfx_durations_cache();
// Writes the whole map through sfx_durs.json.tmp and a rename. Saves are
// serialised in the process, so two scans never write the temporary file at
// once; the last complete save wins. Failures are ignored.
void save_durations_cache(const DurationsCache& cache);

// One file to measure and what came of it.
struct DurationJob {
    std::string path;
    std::string key;
    uint64_t row = 0;  // the listing's row index (library scan only)
    uint64_t size = 0;
    uint64_t mtime = 0;
};
struct DurationResult {
    std::string path;
    std::string key;
    uint64_t row = 0;
    uint64_t size = 0;
    uint64_t mtime = 0;
    double seconds = 0;
};
// Measures every job on four threads (none for no jobs); 0 s for a file
// that cannot be measured. Results come in completion order.
std::vector<DurationResult> measure_durations(const std::vector<DurationJob>& jobs);

// The body of sfx_durations: every audio file of the section's sources that
// the cache cannot serve is measured and cached; answers path -> seconds for
// those above 0. A run while another one goes answers {} at once.
std::map<std::string, double> scan_sfx_durations(Section section);

// How many files measure_durations has probed in this process (benchmarks
// and tests see that a second scan probes nothing).
uint64_t durations_probed();

}  // namespace cv::sfx
