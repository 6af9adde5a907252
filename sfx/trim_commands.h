#pragma once
// Trimming on request: one sound now, or a whole folder on up to four
// threads with progress; turning copies off per folder or file; the store's
// state and the room its copies take.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "sfx/trims.h"

namespace cv::sfx {

struct SfxTrimFolderResult {
    uint64_t total = 0;
    uint64_t cut = 0;
    uint64_t failed = 0;
    double saved = 0;
};
inline auto json_record(SfxTrimFolderResult*) {
    using namespace json;
    using R = SfxTrimFolderResult;
    return record<R>("SfxTrimFolderResult", field("total", &R::total), field("cut", &R::cut),
                     field("failed", &R::failed), field("saved", &R::saved));
}

struct SfxTrimStatus {
    std::vector<PathBytes> folders;
    std::vector<std::string> off;  // keys (sfx_path_key)
    PathBytes dir;
    uint64_t bytes = 0;
};
inline auto json_record(SfxTrimStatus*) {
    using namespace json;
    using S = SfxTrimStatus;
    return record<S>("SfxTrimStatus", field("folders", &S::folders), field("off", &S::off),
                     field("dir", &S::dir), field("bytes", &S::bytes));
}

// Held for the whole of one trim job (a file or a folder).
std::mutex& trim_run_lock();

// Waits for a running trim; answers the file's trim and turns its copy on.
Result<SfxTrimResult> trim_sfx_file(const std::string& path);
// "busy" while another trim runs. Emits "sfx-trim-progress".
Result<SfxTrimFolderResult> trim_sfx_folder(const std::string& folder);
Status sfx_trim_revert(const std::string& folder);
Status sfx_trim_revert_file(const std::string& path);
SfxTrimStatus sfx_trim_status();

// Trailing "/" and "\" off, but a root stays a root ("/" stays "/").
std::string strip_trailing_separators(std::string text);

}  // namespace cv::sfx
