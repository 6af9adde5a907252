#pragma once
// The program's own engines that run ONNX models: scripts in onnx/ run by
// Node (`node` on the PATH) with the runtime that scripts/setup.sh puts in
// onnx/node_modules. Installed, onnx/ lies beside the program; in a build,
// the source tree's is used.
#include <filesystem>
#include <optional>
#include <string_view>

namespace cv::platform {

// onnx/<script>: beside the running program, else the source tree's.
std::optional<std::filesystem::path> onnx_engine_script(std::string_view script);

// Node and the ONNX runtime beside `script` (its onnx/node_modules), both
// present: Node's path; else none.
std::optional<std::filesystem::path> onnx_engine_node(const std::filesystem::path& script);

}  // namespace cv::platform
