#pragma once
// The trim store: sfx_trims.json in the app data folder, the record of every
// trimmed copy and of which sources use theirs. No copy in memory: every
// operation loads, changes and saves; a change holds trim_store_lock().
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/path_text.h"
#include "core/result.h"

namespace cv::sfx {

struct TrimEntry {
    uint64_t size = 0;
    uint64_t mtime = 0;
    std::optional<PathBytes> out;  // the copy; none when nothing was written
    double lead = 0;
    double tail = 0;
    double dur = 0;
    bool err = false;
};
inline auto json_record(TrimEntry*) {
    using namespace json;
    using E = TrimEntry;
    return record<E>("TrimEntry", field("size", &E::size, required),
                     field("mtime", &E::mtime, required), field("out", &E::out, omit_default),
                     field("lead", &E::lead), field("tail", &E::tail), field("dur", &E::dur),
                     field("err", &E::err, omit_default));
}

// A trim as the front end sees it.
struct SfxTrimResult {
    std::optional<PathBytes> path;
    double lead = 0;
    double tail = 0;
    double dur = 0;
};
inline auto json_record(SfxTrimResult*) {
    using namespace json;
    using R = SfxTrimResult;
    return record<R>("SfxTrimResult", field("path", &R::path, omit_default),
                     field("lead", &R::lead), field("tail", &R::tail), field("dur", &R::dur));
}
SfxTrimResult trim_result(const TrimEntry& e);

struct TrimDb {
    std::vector<PathBytes> folders;          // as the user gave them, trailing separators off
    std::map<std::string, TrimEntry> items;  // source key -> entry
    std::vector<std::string> files;          // keys using their copy outside any folder
    std::vector<std::string> off;            // keys inside a folder that do not
    bool damaged = false;  // not in the file: the old text is kept aside at the next save
};
inline auto json_record(TrimDb*) {
    using namespace json;
    using D = TrimDb;
    return record<D>("TrimDb", field("folders", &D::folders), field("items", &D::items),
                     field("files", &D::files), field("off", &D::off));
}

std::optional<std::filesystem::path> sfx_trims_path();
// Never fails. An entry that does not read is dropped (the rest stay) and
// marks the store damaged; a file that does not read at all is empty and
// damaged.
TrimDb load_trim_db();
// Through sfx_trims.json.tmp and a rename; "Нет папки данных" without an app
// data folder; a damaged old file is kept aside first.
Status save_trim_db(const TrimDb& db);

std::mutex& trim_store_lock();

// The entry still describes the source: same size and time now, and its
// copy (if any) is a regular file.
bool is_current_entry(const TrimEntry& e, const std::filesystem::path& source);

// The trim a source with key `key` shows: none when its copy is not in use
// or its entry is missing or stale. `folder_keys` are the keys of db.folders.
std::optional<SfxTrimResult> trim_in_use(const TrimDb& db,
                                         const std::vector<std::string>& folder_keys,
                                         const std::string& key,
                                         const std::filesystem::path& source);

// The folder of a source's copy below "<export>/Обрезанные звуки".
std::filesystem::path trimmed_copy_path(const std::vector<std::string>& roots,
                                        const std::filesystem::path& export_dir,
                                        const std::string& source);

// copy key -> source key, for one naming run.
using TrimClaims = std::map<std::string, std::string>;
// A copy may be written at `candidate`: the source's own copy by the
// claims, or nothing there on disk and nobody's claim.
bool trim_name_free(const TrimClaims& claims, const std::filesystem::path& candidate,
                    const std::string& source_key);
// The first of "stem.wav", "stem (2).wav", ... in `folder` that is not the
// source itself and is free (trim_name_free); records the claim.
std::filesystem::path claim_trim_copy_path(TrimClaims& claims, const std::filesystem::path& folder,
                                           const std::string& source,
                                           const std::string& source_key);

inline constexpr const char* kTrimmedFolder = "Обрезанные звуки";

}  // namespace cv::sfx
