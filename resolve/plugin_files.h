#pragma once
// The Workflow Integration plug-in as the program carries it, and the
// upkeep of Resolve's list of plug-ins started with Resolve.
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace cv::resolve {

inline constexpr std::string_view kPluginId = "com.corvanta.studio";

struct PluginFile {
    std::string_view name;
    std::string_view bytes;
};

// manifest.xml, package.json, main.js, preload.js, index.html, logo.png, in
// install order. The vendor's WorkflowIntegration.node is not carried: the
// install copies the user's own Resolve's module next to them.
const std::vector<PluginFile>& wi_plugin_files();

inline constexpr std::string_view kWiModuleName = "WorkflowIntegration.node";

// The vendor module to copy: the config's resolve_wi_module_path (the file,
// or a folder holding it) when set, else the first WorkflowIntegration.node
// under Resolve's installation + Developer/Workflow Integrations (its
// examples carry it), in name order. None when there is none.
std::optional<std::filesystem::path> wi_module_source();

enum class ListChange { unchanged, written, deleted, resolve_running };

// Keeps the program's entry in Resolve's plug-in list (`on`) or out of it.
// Other entries stay, trimmed, in their order, each followed by two line
// feeds. A list that exists but cannot be read is left alone (an error),
// never rewritten as empty; a rewrite goes through a temporary file.
// `resolve_running` is asked only when the list must change.
Result<ListChange> update_wi_plugins_list(const std::filesystem::path& list, bool on,
                                          const std::function<bool()>& resolve_running);

}  // namespace cv::resolve
