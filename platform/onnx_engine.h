#pragma once
// The program's own engines that run ONNX models: scripts in onnx/ run by
// Node (`node` on the PATH) with the runtime that scripts/setup.sh puts in
// onnx/node_modules. Installed, onnx/ lies beside the program; in a build,
// the source tree's is used.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace cv::platform {

// onnx/<script>: beside the running program, else the source tree's.
std::optional<std::filesystem::path> onnx_engine_script(std::string_view script);

// Node and the ONNX runtime beside `script` (its onnx/node_modules), both
// present: Node's path; else none.
std::optional<std::filesystem::path> onnx_engine_node(const std::filesystem::path& script);

// What every process that may run the ONNX runtime gets in its environment:
// the runtime's usage reports off, and the cache it keeps (a device id, a
// queue of reports) inside `own_cache`, a folder of the program's, never the
// user's ~/.cache.
std::map<std::string, std::string> onnx_engine_env(const std::filesystem::path& own_cache);

}  // namespace cv::platform
