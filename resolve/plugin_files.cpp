#include "resolve/plugin_files.h"

#include <algorithm>
#include <system_error>

#include "core/config.h"
#include "core/files.h"
#include "core/text.h"
#include "platform/walk.h"
#include "resolve/effects_assets.h"
#include "resolve/folders.h"

namespace cv::resolve {

namespace fs = std::filesystem;

const std::vector<PluginFile>& wi_plugin_files() {
    static const std::vector<PluginFile> files = {
        {"manifest.xml", plugin_manifest_xml()}, {"package.json", plugin_package_json()},
        {"main.js", plugin_main_js()},           {"preload.js", plugin_preload_js()},
        {"index.html", plugin_index_html()},     {"logo.png", plugin_logo_png()},
    };
    return files;
}

std::optional<fs::path> wi_module_source() {
    std::error_code ec;
    if (auto set = load_config().resolve_wi_module_path; set && !set->empty()) {
        fs::path p(*set);
        if (fs::is_directory(p, ec)) p /= kWiModuleName;
        if (fs::is_regular_file(p, ec)) return p;
        return std::nullopt;
    }
    auto install = resolve_install_dir();
    if (!install) return std::nullopt;
    fs::path developer = *install / "Developer" / "Workflow Integrations";
    if (!fs::is_directory(developer, ec)) return std::nullopt;
    std::vector<fs::path> found;
    // Folder links are not walked into; a file link counts when it leads to a file.
    (void)platform::walk_tree(developer, {}, [&](const platform::WalkEntry& e) {
        if (e.name != kWiModuleName) return platform::Visit::next;
        const fs::path path(e.path);
        std::error_code err;
        if (e.type == platform::EntryType::file ||
            (e.type == platform::EntryType::symlink && fs::is_regular_file(path, err)))
            found.push_back(path);
        return platform::Visit::next;
    });
    if (found.empty()) return std::nullopt;
    return *std::ranges::min_element(found);
}

Result<ListChange> update_wi_plugins_list(const fs::path& list, bool on,
                                          const std::function<bool()>& resolve_running) {
    std::string text;
    std::error_code ec;
    bool present_file = fs::exists(list, ec);
    if (present_file) {
        auto read = read_file(list);
        if (!read) return fail("список не прочитан (" + read.error() + ")");
        text = std::move(*read);
    } else if (ec) {
        return fail(ec.message());
    }

    std::vector<std::string> entries;
    bool present = false;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trim_ascii(line);
        if (!line.empty()) {
            if (line == kPluginId)
                present = true;
            else
                entries.emplace_back(line);
        }
        start = end + 1;
    }
    if (present == on) return ListChange::unchanged;
    if (resolve_running && resolve_running()) return ListChange::resolve_running;
    if (on) entries.emplace_back(kPluginId);

    if (entries.empty()) {
        fs::remove(list, ec);
        if (ec) return fail(ec.message());
        return ListChange::deleted;
    }
    std::string out;
    for (const auto& e : entries) out += e + "\n\n";
    if (auto wrote = write_file_atomic(list, out); !wrote) return fail(wrote.error());
    return ListChange::written;
}

}  // namespace cv::resolve
