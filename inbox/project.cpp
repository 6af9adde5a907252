#include "inbox/project.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

#include "core/folders.h"
#include "core/text.h"
#include "footage/media.h"
#include "footage/state.h"
#include "inbox/places.h"
#include "platform/presence.h"
#include "resolve/task_runner.h"

namespace cv::inbox {

namespace {

std::mutex g_cache_mu;
std::optional<TimelineReading> g_cache;

std::mutex g_hooks_mu;
std::function<std::optional<Json>()> g_source;
std::function<std::chrono::steady_clock::time_point()> g_clock;

// The bridge's reading, or its failure code ("busy", "offline", ...).
Result<Json> ask_bridge() {
    std::function<std::optional<Json>()> source;
    {
        std::lock_guard lock(g_hooks_mu);
        source = g_source;
    }
    if (source) {
        if (auto data = source()) return std::move(*data);
        return fail(std::string("offline"));
    }
    if (!resolve::davinci_bridge_alive()) return fail(std::string("offline"));
    auto r = resolve::run_bridge_task("timeline", Json::object());
    if (r || r.error() != "no_timeline") return r;
    // A project open without a timeline is still the current project: the
    // ping names it, there is just nothing to guess a folder from.
    auto ping = resolve::run_bridge_task("ping", Json::object());
    if (!ping) return fail(ping.error());
    auto name = ping->is_object() ? ping->find("project") : ping->end();
    if (!ping->is_object() || name == ping->end() || !name->is_string())
        return fail(std::string("no_project"));
    return Json{{"project", *name}, {"segments", Json::array()}, {"no_timeline", true}};
}

// A component-wise prefix test, exact text of each component.
bool starts_with_folder(const fs::path& p, const fs::path& folder) {
    auto a = p.begin();
    for (auto b = folder.begin(); b != folder.end(); ++b, ++a) {
        if (a == p.end() || *a != *b) return false;
    }
    return true;
}

}  // namespace

std::chrono::steady_clock::time_point inbox_steady_now() {
    std::function<std::chrono::steady_clock::time_point()> clock;
    {
        std::lock_guard lock(g_hooks_mu);
        clock = g_clock;
    }
    return clock ? clock() : std::chrono::steady_clock::now();
}

void set_timeline_source_for_tests(std::function<std::optional<Json>()> source) {
    std::lock_guard lock(g_hooks_mu);
    g_source = std::move(source);
}

void set_inbox_clock_for_tests(std::function<std::chrono::steady_clock::time_point()> now) {
    std::lock_guard lock(g_hooks_mu);
    g_clock = std::move(now);
}

void reset_timeline_cache_for_tests() {
    std::lock_guard lock(g_cache_mu);
    g_cache.reset();
}

// The folders where Linux puts drives (/media/<user>/<drive>,
// /run/media/<user>/<drive>, /mnt/<drive>): one of them holds drives, no
// project.
bool holds_drives(const std::string& key) {
    if (key == "/mnt" || key == "/media" || key == "/run/media") return true;
    for (std::string_view base : {"/media/", "/run/media/"})
        if (key.starts_with(base) && key.find('/', base.size()) == std::string::npos) return true;
    return false;
}

bool project_folder_ok(const std::vector<std::string>& blocked, const fs::path& folder) {
    if (folder.empty() || !folder.has_relative_path()) return false;  // a root, or nothing
    std::string key = footage::footage_key(path_to_string(folder));
    if (std::find(blocked.begin(), blocked.end(), key) != blocked.end()) return false;
    if (holds_drives(key)) return false;
    // DaVinci Resolve's own folders, whatever case the installer gave them.
    return (to_lower(key) + "/").find("/blackmagic design/") == std::string::npos;
}

std::string guess_project_folder(const std::vector<std::string>& files,
                                 const std::vector<std::string>& blocked) {
    std::vector<fs::path> parents;
    for (const auto& f : files) {
        fs::path p = fs::path(f).parent_path();
        if (!p.empty()) parents.push_back(std::move(p));
    }
    if (parents.empty()) return {};
    fs::path common = parents.front();
    for (size_t i = 1; i < parents.size(); ++i) {
        while (!starts_with_folder(parents[i], common)) {
            fs::path up = common.parent_path();
            if (up == common || up.empty()) break;
            common = std::move(up);
        }
    }
    if (project_folder_ok(blocked, common)) return utf8_lossy(path_to_string(common));
    // Else the accepted folder that holds most of the media.
    std::map<std::string, std::pair<fs::path, size_t>> groups;
    std::vector<std::string> order;
    for (const auto& p : parents) {
        std::string key = footage::footage_key(path_to_string(p));
        auto [it, fresh] = groups.try_emplace(key, p, 0);
        if (fresh) order.push_back(key);
        ++it->second.second;
    }
    const fs::path* best = nullptr;
    size_t best_n = 0;
    for (const auto& key : order) {
        const auto& [folder, n] = groups[key];
        if (n > best_n && project_folder_ok(blocked, folder)) {
            best = &folder;
            best_n = n;
        }
    }
    return best ? utf8_lossy(path_to_string(*best)) : std::string();
}

TimelineReading reading_from_answer(const Json& data, const std::vector<std::string>& blocked) {
    TimelineReading r;
    std::vector<std::string> files;
    if (data.is_object()) {
        if (auto it = data.find("project"); it != data.end() && it->is_string())
            r.project = it->get<std::string>();
        if (auto it = data.find("no_timeline"); it != data.end() && *it == true) r.timeline = false;
        if (auto it = data.find("segments"); it != data.end() && it->is_array()) {
            for (const auto& seg : *it) {
                if (!seg.is_object()) continue;
                auto f = seg.find("file");
                if (f != seg.end() && f->is_string()) files.push_back(f->get<std::string>());
            }
        }
        // Every clip of the timeline, video alone included (a bridge of an
        // earlier build sends the sound segments only).
        if (auto it = data.find("media"); it != data.end() && it->is_array())
            for (const auto& f : *it)
                if (f.is_string()) files.push_back(f.get<std::string>());
    }
    r.guess = guess_project_folder(files, blocked);
    return r;
}

std::optional<TimelineReading> read_resolve_timeline(bool force) {
    {
        std::lock_guard lock(g_cache_mu);
        if (!force && g_cache) {
            auto age = inbox_steady_now() - g_cache->at;
            if (age < std::chrono::seconds(20)) return g_cache;
        }
    }
    std::optional<TimelineReading> result;
    auto data = ask_bridge();
    // A bridge busy with another task says nothing about the project. A
    // forced reading is for a user's act, which the last reading may send to
    // the project open before a switch: it waits for the other task a while,
    // and answers none rather than the old reading.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (force && !data && data.error() == "busy" && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        data = ask_bridge();
    }
    if (data) {
        result = reading_from_answer(*data, blocked_folder_keys());
        result->at = inbox_steady_now();
    }
    std::lock_guard lock(g_cache_mu);
    if (!data && data.error() == "busy") return force ? std::nullopt : g_cache;
    g_cache = result;
    return result;
}

std::string cached_timeline_project() {
    std::lock_guard lock(g_cache_mu);
    return g_cache ? g_cache->project : std::string();
}

std::string inbox_order_folder(const footage::FootageStore& store, const std::string& project) {
    auto it = store.conf.inbox.orders.find(project);
    return it == store.conf.inbox.orders.end() ? std::string() : it->second;
}

fs::path clip_target_folder() {
    return clip_target_folder(read_resolve_timeline(true));
}

fs::path clip_target_folder(const std::optional<TimelineReading>& reading) {
    if (reading) {
        std::string folder = footage::with_footage([&](footage::FootageStore& s) {
            const auto& off = s.conf.inbox.off;
            if (std::find(off.begin(), off.end(), "order") != off.end()) return std::string();
            return inbox_order_folder(s, reading->project);
        });
        std::error_code ec;
        // Not on a drive that is unplugged (its empty folder stays behind).
        if (!folder.empty() && fs::is_directory(folder, ec) && !platform::drive_away(folder)) {
            platform::remember_read(folder);
            return fs::path(folder) / "Вставки";
        }
    }
    return own_clip_dir();
}

}  // namespace cv::inbox
