#pragma once
// One running instance per user and app data folder. The first start claims
// an abstract unix socket named after the scope and listens on it; a later
// start finds it taken, hands over its arguments and working folder, and is
// told to end (exit code 0) before it has created or written anything.
// Connections from another user are refused (peer credentials checked), and
// a start never hands over to a listener of another user: it runs on its own.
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

// `on_second` runs on the guard's own thread for every later start.
Result<InstanceRole> claim_single_instance(std::string_view scope,
                                           const std::vector<std::string>& args,
                                           std::function<void(SecondStart)> on_second);

// The socket name for a scope: identifier, user id and a hash of the app
// data folder, so tests with their own folders do not meet.
std::string single_instance_name(std::string_view identifier, std::string_view data_folder);

}  // namespace cv::webview
