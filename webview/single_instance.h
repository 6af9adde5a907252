#pragma once
// One running instance per app data folder. The first start takes an flock
// on "instance.lock" inside the app data folder itself (its real path), so
// two starts on one folder meet whatever their environment or the spelling
// of the path; it listens on the unix socket "<name>.sock" in the user's
// owner-only runtime folder and writes that socket's path into the lock
// file. A later start finds the lock held, reads the socket's path from the
// lock file, hands over its arguments and working folder, and is told to
// end (exit code 0) before it has written anything; when it cannot reach
// the first it fails with a message saying so (and still writes nothing).
// Another user can neither hold the lock nor reach the socket: both folders
// are this user's alone. The lock ends with the process, however it ends.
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

// `data` (the app data folder, links resolved) and `socket_dir` must be this
// user's and owner-only (else an error: a guard others can reach guards
// nothing). `on_second` runs on the guard's own thread for every later
// start.
Result<InstanceRole> claim_single_instance(const std::filesystem::path& data,
                                           const std::filesystem::path& socket_dir,
                                           std::string_view name,
                                           const std::vector<std::string>& args,
                                           std::function<void(SecondStart)> on_second);

// The files' name for a scope: the identifier and a hash of the app data
// folder, so tests with their own folders do not meet.
std::string single_instance_name(std::string_view identifier, std::string_view data_folder);

}  // namespace cv::webview
