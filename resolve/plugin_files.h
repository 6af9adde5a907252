#pragma once
// Resolve's list of plug-ins started with Resolve: the program takes out the
// entry of the Workflow Integration plug-in earlier versions installed
// (Resolve runs such plug-ins on Windows and macOS only).
#include <filesystem>
#include <functional>
#include <string_view>

#include "core/result.h"

namespace cv::resolve {

inline constexpr std::string_view kPluginId = "com.corvanta.studio";

enum class ListChange { unchanged, written, deleted, resolve_running };

// Keeps the program's entry in Resolve's plug-in list (`on`) or out of it.
// Other entries stay, trimmed, in their order, each followed by two line
// feeds. A list that exists but cannot be read is left alone (an error),
// never rewritten as empty; a rewrite goes through a temporary file.
// `resolve_running` is asked only when the list must change.
Result<ListChange> update_wi_plugins_list(const std::filesystem::path& list, bool on,
                                          const std::function<bool()>& resolve_running);

}  // namespace cv::resolve
