#pragma once
// The cut-out run: one picture into a job folder work/<id> holding the cut
// picture and its mask ("cut_<T>.png", "mask_<T>.png") and the result as
// info.json, which doubles as the cache of that picture version. Blocks:
// call it from the blocking pool.
#include <filesystem>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "cutout/foundation.h"

namespace cv::cutout {

struct CutoutJob {
    Engine engine;
    std::string source;  // as the command got it
    fs::path folder;     // the job folder, already made
    fs::path model;
    std::string id;
};

// One engine run: the CutoutResult {id, src, cut, mask, w, h, bbox} or a
// code ("no_engine", "memory", "model", "read", "unknown", "timeout").
Result<Json> run_cutout(const CutoutJob& job);

// The whole command: checks, cache, engine, info.json and the clean-up pass.
// Runs of one picture version wait for each other, so the second is served
// from the first one's result.
Result<Json> cutout_run(const std::string& path);

// "read" unless the name's extension (ASCII case-insensitive) is png, jpg,
// jpeg, webp or bmp, the path names a regular file of at most 300 MiB.
Status check_cutout_source(const std::string& path);

// One clean-up pass of the work folder: above 1 GiB of job folders the
// oldest go until 768 MiB remain. `keep`, folders of runs still under way
// and folders younger than the engine's time limit are spared; links are
// neither counted nor followed.
void cutout_work_cleanup(const fs::path& keep);
// The same on a thread of its own (not waited for).
void cutout_work_cleanup_thread(const fs::path& keep);

}  // namespace cv::cutout
