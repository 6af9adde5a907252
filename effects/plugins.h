#pragma once
// Plug-ins: Resolve template bundles (.drfx) installed from the account's
// archives into Resolve's Templates folder, a copy of each kept in
// plugin_cache/<id> of the app data folder, and installed_plugins.json
// recording per plug-in id its version, whether it is on and its files.
//
// The Templates folder is flat and shared with the user and other tools, so
// a plug-in never replaces a .drfx it does not own, and switching one off
// never deletes a file another plug-in lists. Every load-change-save of the
// store runs under plugins_lock(); the store is written through a temporary
// file and an unreadable one is kept aside before it is replaced.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace cv::effects {

namespace fs = std::filesystem;

struct InstalledPluginInfo {
    std::string version;
    bool enabled = true;
    std::vector<std::string> drfx_files;
};
inline auto json_record(InstalledPluginInfo*) {
    using namespace json;
    using I = InstalledPluginInfo;
    return record<I>("InstalledPluginInfo", field("version", &I::version),
                     field("enabled", &I::enabled, true), field("drfx_files", &I::drfx_files));
}

using InstalledPlugins = std::map<std::string, InstalledPluginInfo>;

struct PluginStore {
    InstalledPlugins plugins;
    bool unreadable = false;  // the file is there but reads as neither form
};

std::optional<fs::path> installed_plugins_path();
std::mutex& plugins_lock();
// Never fails: missing is empty; the older form (id -> version text) reads
// as on, without files.
PluginStore load_installed_plugins();
// Pretty-printed (two spaces) through a temporary file. Errors: the
// system's text.
Status save_installed_plugins(const InstalledPlugins& plugins);
Json respond_installed_plugins(const InstalledPlugins& plugins);

std::optional<fs::path> plugin_cache_dir(int64_t plugin_id);

// Moves the plug-in's files between the Templates folder and its cache
// folder. Fails, among the other texts, when the new state was not saved.
Status set_plugin_enabled(int64_t plugin_id, bool enabled);
// The .drfx files in the Templates folder, whoever put them there.
std::vector<std::string> scan_installed_drfx();

// Bounds of an install: the download and one member.
struct PluginLimits {
    uint64_t max_archive_bytes = uint64_t(1) << 30;
    uint64_t max_member_bytes = uint64_t(1) << 30;
};
void set_plugin_limits_for_tests(std::optional<PluginLimits> limits);

// "https" and the service's own domain or a subdomain of it. Plain http
// passes only while the service itself is plain http on the loopback (the
// test and local hosts).
bool is_allowed_archive_url(std::string_view url);

// Downloads the archive (streamed to a file, host checked on every
// redirect, size bounded), unpacks its .drfx members into the Templates
// folder and the cache folder and records the plug-in. Runs off the command
// thread; installs run one at a time.
Status install_plugin_from_url(int64_t plugin_id, const std::string& version,
                               const std::string& archive_url);
// The same from an archive already on disk (the download's second half).
Status install_plugin_archive(int64_t plugin_id, const std::string& version,
                              const fs::path& archive);

// The web service's lists, as the plug-in screens show them.
Result<Json> fetch_plugin_catalog();
Result<Json> fetch_my_plugins(const std::string& email);
Result<Json> plugins_feed(const std::string& lang);

}  // namespace cv::effects
