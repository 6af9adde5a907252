#pragma once
// File helpers every state file goes through.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace cv {

// Whole file as bytes.
Result<std::string> read_file(const std::filesystem::path& path);

// Writes `bytes` to "<target>.tmp", flushes it to disk, renames it over the
// target. Errors carry the system's text ("... (os error N)").
Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

// Files handed to Resolve: written (through "<target>.cv_tmp") only when
// their bytes differ from what is there. Answers whether it wrote.
Result<bool> write_if_changed(const std::filesystem::path& target, std::string_view bytes);

// Before an unreadable state file is overwritten, keep it aside as
// "<name>.bad" (replacing an older one) and log it once.
void keep_aside_unreadable(const std::filesystem::path& file);

}  // namespace cv
