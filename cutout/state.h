#pragma once
// What the cut-out screens ask in one call, and where finished pictures go:
// the config's cutout_dir when it can be used, else Pictures/Corvanta Studio.
#include <filesystem>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"

namespace cv::cutout {

namespace fs = std::filesystem;

// The user's folder (created when missing) or, when it is unset, blank or
// cannot be made, the default folder (not created here). Never fails.
fs::path cutout_output_dir();
// Stores the value in the config (nothing: null).
void save_cutout_dir(const std::optional<std::string>& value);

// {engine, model, modelSize, upscale, modelBusy, dir, customDir}.
Json cutout_state();
// Trimmed path after a write test ("denied" when it fails); none or blank
// goes back to the default folder.
Result<Json> cutout_dir_set(const std::optional<std::string>& path);
// Shows an existing regular file in the file manager: true; else false.
bool cutout_reveal(const std::string& path);

}  // namespace cv::cutout
