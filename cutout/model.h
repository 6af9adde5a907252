#pragma once
// The cut-out model file: downloaded on demand from the web service, else
// from the public release, into models/cutout_birefnet.onnx.part, checked
// by its SHA-256 while it streams and renamed into place only when the
// digest matches; deleted on request. At most one download per process
// (cutout_model_busy).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace cv::cutout {

// Build settings with the same defaults as the program carries; the two
// addresses and the digest can be changed by CV_CUTOUT_MODEL_URL and
// CV_CUTOUT_MODEL_SHA256.
struct ModelDownloadSettings {
    std::string digest;       // 64 lower-case hex digits of the published file
    std::string release_url;  // the public release asset
    std::chrono::milliseconds connect_timeout{15'000};
    std::chrono::milliseconds total_timeout{3'600'000};  // per request
    // Range requests after the body broke off without any new byte.
    int stalled_resumes = 5;
};
ModelDownloadSettings model_download_settings();
// Replaces the settings (tests); none restores the built-in ones.
void set_model_download_settings_for_tests(std::optional<ModelDownloadSettings> settings);
// The free-space probe (tests); an empty function restores free_space_for_path.
void set_free_space_probe_for_tests(
    std::function<std::optional<uint64_t>(const std::filesystem::path&)> probe);

// The web service's path first, then the release asset.
std::vector<std::string> cutout_model_urls();

// CutoutState after the download (at once when the model is there);
// "busy", "no_dir", "space", "net", "sum" or a system error text.
Result<Json> cutout_model_get();
// CutoutState after deleting the model, its .part and the old cutout.onnx;
// "busy" while a download runs, "no_dir", or a system error text.
Result<Json> cutout_model_delete();

}  // namespace cv::cutout
