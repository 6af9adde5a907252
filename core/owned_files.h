#pragma once
// The one record of the files the program wrote into places the user also
// uses (Resolve's User Presets, Templates and Fusion folders, the user's
// fonts folder, the download, export and project folders, the desktop's
// autostart and menu folders): "<data root>/owned_files.json".
//
// A file there is the program's only while it is the very file recorded:
// same device and inode, size and modification time. A file of the same name
// or the same bytes that the program did not write is the user's, and
// nothing here overwrites, renames or deletes it. The uninstaller removes
// what the record lists (but for the outputs it handed to the user), and the
// folders it made once they are empty.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.h"
#include "core/path_text.h"
#include "core/result.h"

namespace cv {

struct OwnedFile {
    PathBytes path;
    uint64_t dev = 0;
    uint64_t ino = 0;
    uint64_t size = 0;
    int64_t mtime_ns = 0;
    // An output handed to the user (a download, an export): the program may
    // replace or delete it only as its own, and the uninstaller leaves it.
    bool kept = false;
};

enum class OwnedUse { installed, kept };

struct OwnedRecord {
    std::vector<OwnedFile> files;
    std::vector<PathBytes> folders;  // made by the program, removed once empty
};

// What a refusal answers: the file there is not the one the program wrote.
inline constexpr std::string_view kNotOwnedText = "файл не программы, не тронут: ";

// The record's file; none without a data root.
std::optional<std::filesystem::path> owned_record_path();
OwnedRecord load_owned_record();

// Records a regular file the program has just written (or keeps recorded
// after an in-place change); a second record of the path replaces the first.
Status record_owned_file(const std::filesystem::path& file, OwnedUse use = OwnedUse::installed);
// Records a folder the program made; it goes with the uninstall once empty.
void record_owned_folder(const std::filesystem::path& dir);
// Creates `dir` and every missing folder above it, recording each one made.
Status make_owned_folders(const std::filesystem::path& dir);
// Drops a path from the record without touching the file.
void forget_owned_file(const std::filesystem::path& file);

// Whether `file` is recorded and is still the very file recorded.
bool owns_file(const std::filesystem::path& file);

// Names tried for a write's temporary file beside its target: "<target>.cv_tmp",
// then "<target>.cv_tmp2" ... where a file or link of another's is there.
inline constexpr int kMaxOwnedTempNames = 16;

// Writes `bytes` to `target` (through "<target>.cv_tmp") and records it.
// Where `target` is the program's already, it keeps how it was recorded. An
// existing target is replaced only when it is the program's and unchanged;
// otherwise the write is refused with kNotOwnedText and the path. A target
// already holding these bytes is left as it is. Answers whether it wrote.
Result<bool> write_owned_file(const std::filesystem::path& target, std::string_view bytes,
                              FileAccess access = FileAccess::user_default);
// Deletes `file` when it is the program's and unchanged, and forgets it; a
// file that is gone is forgotten. Anything else is refused and left.
Status remove_owned_file(const std::filesystem::path& file);
// Renames the program's unchanged `from` to `to` (where no file may be) and
// moves its record.
Status rename_owned_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace cv
