#include "previews/ondemand.h"

#include <system_error>

#include "core/folders.h"
#include "core/log.h"
#include "core/path_text.h"
#include "core/regular_file.h"
#include "footage/snapshot.h"
#include "platform/presence.h"
#include "platform/timer.h"
#include "previews/answers.h"
#include "previews/cache.h"
#include "previews/facts.h"
#include "previews/inflight.h"
#include "previews/service.h"

namespace cv::previews {

Inflight& ondemand_inflight() {
    // Never destroyed: detached threads use it until the process ends.
    static Inflight& inflight = *new Inflight;
    return inflight;
}

bool claim_preview_job(const std::string& id, PreviewKind kind) {
    auto& f = ondemand_inflight();
    std::lock_guard lock(f.mu);
    if (f.has(id, kind)) return false;
    f.jobs.emplace_back(id, kind);
    return true;
}

void release_preview_job(const std::string& id, PreviewKind kind) {
    auto& f = ondemand_inflight();
    std::lock_guard lock(f.mu);
    std::erase_if(f.jobs, [&](const auto& j) { return j.second == kind && j.first == id; });
}

namespace {

// Polls of a request that waits for another one of the same item and kind.
constexpr auto kInflightPoll = std::chrono::milliseconds(150);

bool file_exists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(path, ec);
}

struct Release {
    std::string id;
    PreviewKind kind;
    ~Release() { release_preview_job(id, kind); }
};

}  // namespace

Result<std::optional<FootItem>> preview_cache_hit(PreviewKind kind, const std::string& id) {
    return footage::with_footage([&](footage::FootageStore& s) -> Result<std::optional<FootItem>> {
        auto it = s.items.find(id);
        if (it == s.items.end()) return std::unexpected(std::string("no_item"));
        const FootItem& item = it->second;
        if (item.still) return std::unexpected(std::string("still"));
        bool hit = kind == PreviewKind::scrub ? item.scrub && file_exists(item.scrub->sheet)
                                              : file_exists(item.view);
        if (!hit) return std::optional<FootItem>();
        footage::touch_footage_item(s, id);
        return std::optional<FootItem>(item);
    });
}

std::string log_preview_job(PreviewKind kind, const std::string& path, const std::string& error) {
    app_log("footage: " + std::string(kind_name(kind)) + " " + path + " — " + error);
    return error;
}

Result<FootItem> prepare_footage_view(const std::string& id, PreviewKind kind) {
    footage::ensure_footage_state();
    auto hit = preview_cache_hit(kind, id);
    if (!hit) return std::unexpected(hit.error());
    if (*hit) return **hit;
    const auto start = std::chrono::steady_clock::now();
    while (!claim_preview_job(id, kind)) {
        if (std::chrono::steady_clock::now() - start > kind_limit(kind))
            return std::unexpected(std::string("timeout"));
        platform::sleep_for(kInflightPoll);
    }
    Release release{id, kind};
    hit = preview_cache_hit(kind, id);
    if (!hit) return std::unexpected(hit.error());
    if (*hit) return **hit;

    auto [path, cache_dir, before] = footage::with_footage([&](footage::FootageStore& s) {
        s.preview_busy.insert(id);
        auto it = s.items.find(id);
        FootItem item = it == s.items.end() ? FootItem{} : it->second;
        item.id = id;
        return std::tuple(item.path, s.cache_dir, item);
    });
    // A file on a drive that is unplugged: said so, no engine started.
    if (platform::on_away_drive(path) && !open_regular(path)) {
        footage::with_footage([&](footage::FootageStore& s) { s.preview_busy.erase(id); });
        return std::unexpected(log_preview_job(kind, path, std::string(footage::kDriveAwayErr)));
    }
    OutputSizes sizes = output_sizes_before(before, kind, cache_dir);
    Json request = Json::object();
    request["cmd"] = kind_name(kind);
    // The engine takes paths in the program's text form, as the background
    // jobs send them: a name that is not UTF-8 keeps its bytes.
    request["path"] = path_to_text(path);
    request["key"] = id;
    request["out"] = path_to_string(cache_dir);
    request = with_clip_facts(std::move(request), path);
    auto answer = start_preview_service(std::move(request), id, kind_limit(kind));

    std::vector<FootItem> changed;
    auto result = footage::with_footage([&](footage::FootageStore& s) -> Result<FootItem> {
        s.preview_busy.erase(id);
        if (!answer) return std::unexpected(log_preview_job(kind, path, answer.error()));
        auto it = s.items.find(id);
        if (it == s.items.end()) return std::unexpected(std::string("no_item"));
        FootItem& item = it->second;
        if (kind == PreviewKind::scrub)
            apply_preview_scrub(item, *answer);
        else
            apply_view_reply(item, *answer);
        count_job_output(s, item, kind, sizes);
        footage::touch_footage_item(s, id);
        changed = enforce_preview_cache_limit(s, {id});
        changed.push_back(item);
        return item;
    });
    if (!result) return result;
    footage::emit_footage_items(changed);
    footage::publish_footage_state();
    return result;
}

}  // namespace cv::previews
