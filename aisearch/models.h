#pragma once
// The CLAP model set the search service needs (module "sound", in the data
// root's models folder) and the service's own working data, the AI cache.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/result.h"

namespace cv::aisearch {

// Every required entry of <data root>/models exists (file or folder).
bool clap_models_present();

// <data root>/cache/sfx; none when the data root is not set.
std::optional<std::filesystem::path> ai_cache_dir();

// A search service can start (the helper program, else the own engine with
// Node and the ONNX runtime) and the model set is complete.
bool sfx_ai_available();

// Bytes of the entries directly in the AI cache (sub-folders count as their
// listing gives them, not entered); 0 when there is none.
uint64_t sfx_ai_cache_size();

// Stops the search service, then deletes the AI cache. The other helper
// engines (subtitle and music jobs, previews, links) keep running.
Status sfx_ai_clear();

}  // namespace cv::aisearch
