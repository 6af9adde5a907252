#pragma once
// File helpers every state file goes through.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace cv {

// Who may read a file the program writes.
enum class FileAccess {
    user_default,  // 0644 less the umask
    owner_only,    // 0600: files that hold tokens or secrets
};

// Whole file as bytes; only a regular file is read (core/regular_file.h:
// a pipe or device is refused, never waited on). Errors carry the system's
// text ("... (os error N)").
Result<std::string> read_file(const std::filesystem::path& path);

// Writes `bytes` to "<target>.tmp", flushes it to disk, renames it over the
// target. On failure the temporary file is removed and the target is left
// as it was. Errors carry the system's text ("... (os error N)").
Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                         FileAccess access = FileAccess::user_default);

// Writes `bytes` straight into `target` (created or emptied), flushed. The
// fallback when the temporary file cannot be used.
Status write_file_direct(const std::filesystem::path& target, std::string_view bytes,
                         FileAccess access = FileAccess::user_default);

// Creates `target`, which must not be there (not even as a link: nothing of
// another's is written through), writes `bytes` and flushes them. A name
// already taken fails with EEXIST's text.
Status write_new_file(const std::filesystem::path& target, std::string_view bytes,
                      FileAccess access = FileAccess::user_default);

// The end of the process: waits up to `wait` for the file writes under way
// (of the two writers above and those built on them) to finish, and holds
// every later one back for good, so the process may end at once without a
// file cut off in the middle of its write. Answers whether all finished.
bool close_file_writes(std::chrono::milliseconds wait);

// Files handed to Resolve: written (through "<target>.cv_tmp") only when
// their bytes differ from what is there. Answers whether it wrote.
Result<bool> write_if_changed(const std::filesystem::path& target, std::string_view bytes);

// Before an unreadable state file is overwritten, keep it aside as
// "<name>.bad", or "<name>.2.bad", "<name>.3.bad" ... when older ones are
// there (each kept; past kMaxBadCopies the last number is reused), and log it
// once. Does nothing when the file is not there.
inline constexpr int kMaxBadCopies = 99;
void keep_aside_unreadable(const std::filesystem::path& file);

}  // namespace cv
