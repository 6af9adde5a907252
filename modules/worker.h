#pragma once
// The module worker and the queue commands. One worker thread installs the
// wanted modules in install order; the commands choose the generation tiers,
// hold them back or undo them. A module being downloaded or unpacked is
// reached only through the command slot (download.h), never directly.
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "modules/manifest.h"

namespace cv::modules {

// Starts the worker; false when one runs already.
bool modules_install();
// Starts the worker, or makes a running one do one more pass.
void modules_install_or_repeat();

Status modules_want(std::string_view id);
Status modules_pause(std::string_view id);
Status modules_cancel(std::string_view id);

// One pass of the worker (runs on the worker thread).
void install_modules();

// Copies a folder tree (files and links as files); the first error ends it.
Status copy_folder_tree(const fs::path& source, const fs::path& target);

// The manifest of this system's payload, below the module base address
// (the Windows build fetches "win-x64.txt").
inline constexpr std::string_view kManifestName = "linux-x64.txt";

// A manifest larger than this is refused as a network failure.
inline constexpr size_t kMaxManifestBytes = size_t(4) << 20;

// The address of the manifest, and how long its fetch may take; tests
// shorten the time-outs.
struct ManifestFetchTuning {
    long connect_timeout_secs = 10;
    long total_timeout_secs = 20;
};
void set_manifest_fetch_tuning(ManifestFetchTuning tuning);

// Waits until no worker runs (tests and shutdown).
void wait_module_worker_idle();

}  // namespace cv::modules
