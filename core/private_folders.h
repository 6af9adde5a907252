#pragma once
// The program's own folders, owner-only: link history, footage index, sound
// statistics and trims are nobody else's to read.
#include <filesystem>

#include "core/result.h"

namespace cv {

// Creates `dir` with its parents, the folder itself owner-only (0700). An
// existing folder of this user's is narrowed to 0700; one that is another
// user's, or a link, is left alone. Errors: the system's text.
Status ensure_private_dir(const std::filesystem::path& dir);

// The app data folder and the data root made so (start-up).
void make_data_folders_private();

}  // namespace cv
