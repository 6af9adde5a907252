#include <system_error>

#include "platform/onnx_engine.h"
#include "platform/process.h"

namespace cv::platform {

namespace fs = std::filesystem;

std::optional<fs::path> onnx_engine_script(std::string_view script) {
    std::error_code ec;
    if (auto self = running_program_path()) {
        fs::path beside = self->parent_path() / "onnx" / script;
        if (fs::is_regular_file(beside, ec)) return beside;
    }
#ifdef CV_ONNX_SOURCE_DIR
    fs::path source = fs::path(CV_ONNX_SOURCE_DIR) / script;
    if (fs::is_regular_file(source, ec)) return source;
#endif
    return std::nullopt;
}

std::optional<fs::path> onnx_engine_node(const fs::path& script) {
    std::error_code ec;
    const fs::path runtime =
        script.parent_path() / "node_modules" / "onnxruntime-node" / "package.json";
    if (!fs::is_regular_file(runtime, ec)) return std::nullopt;
    auto node = find_on_path("node");
    if (!node) return std::nullopt;
    return fs::path(*node);
}

std::map<std::string, std::string> onnx_engine_env(const fs::path& own_cache) {
    return {{"ORT_DISABLE_TELEMETRY", "1"}, {"XDG_CACHE_HOME", own_cache.string()}};
}

}  // namespace cv::platform
