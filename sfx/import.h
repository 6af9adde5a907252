#pragma once
// Bringing dropped files into a folder of a section: copies, video sound
// turned into 16-bit WAV, files already there (by content) left alone, the
// default folder made a source; and the undo of this run's own copies.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/path_text.h"
#include "core/result.h"
#include "sfx/keys.h"

namespace cv::sfx {

// Paths are bytes; JSON: their lossless text form.
struct SfxImportResult {
    PathBytes dir;
    uint64_t added = 0;
    uint64_t same = 0;
    uint64_t failed = 0;
    std::vector<PathBytes> new_paths;
    std::vector<PathBytes> paths;
    bool source_added = false;
};
inline auto json_record(SfxImportResult*) {
    using namespace json;
    using R = SfxImportResult;
    return record<R>("SfxImportResult", field("dir", &R::dir), field("added", &R::added),
                     field("same", &R::same), field("failed", &R::failed),
                     field("new_paths", &R::new_paths), field("paths", &R::paths),
                     field("source_added", &R::source_added));
}

// One import at a time ("busy" to a second). `dest` must be a source folder
// of the section or lie inside one; none means the default import folder.
// A folder on a drive that is unplugged takes nothing ("Диск этой папки не
// подключён"): it would be made on the system disk.
// Emits "sfx-import-progress" {done, total} after each file.
Result<SfxImportResult> import_sfx_files(const std::vector<std::string>& files, Section section,
                                         const std::optional<std::string>& dest);

// Deletes those of `paths` that an import of this run created; answers how
// many were deleted.
uint64_t sfx_import_undo(const std::vector<std::string>& paths);

// Whether two files hold the same bytes (sizes first, then the contents).
bool same_file_content(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace cv::sfx
