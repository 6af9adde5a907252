#pragma once
// One running instance per user and app data folder. The first start takes
// an flock on "<name>.lock" in the user's own owner-only runtime folder and
// listens on the unix socket "<name>.sock" beside it; a later start finds
// the lock held, hands over its arguments and working folder through the
// socket, and is told to end (exit code 0) before it has created or written
// anything. Another user can neither hold the lock nor reach the socket:
// the folder is this user's alone. The lock ends with the process, however
// it ends.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace cv::webview {

struct SecondStart {
    std::vector<std::string> args;
    std::string cwd;
};

enum class InstanceRole {
    first,       // this process runs the program
    handed_over  // another instance runs; this one must end with exit code 0
};

// $XDG_RUNTIME_DIR when it is a folder of this user's that nobody else may
// enter, else `fallback` (the app data folder, which start-up makes so).
std::filesystem::path instance_dir(const std::filesystem::path& fallback);

// `dir` must be this user's and owner-only (else an error: a guard others
// can reach guards nothing). `on_second` runs on the guard's own thread for
// every later start.
Result<InstanceRole> claim_single_instance(const std::filesystem::path& dir, std::string_view name,
                                           const std::vector<std::string>& args,
                                           std::function<void(SecondStart)> on_second);

// The files' name for a scope: the identifier and a hash of the app data
// folder, so tests with their own folders do not meet.
std::string single_instance_name(std::string_view identifier, std::string_view data_folder);

}  // namespace cv::webview
