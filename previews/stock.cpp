#include "previews/stock.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "core/folders.h"
#include "core/log.h"
#include "core/path_text.h"
#include "footage/snapshot.h"
#include "footage/state.h"
#include "previews/answers.h"
#include "previews/cache.h"
#include "previews/engine.h"
#include "previews/facts.h"
#include "previews/kinds.h"
#include "previews/service.h"

namespace cv::previews {

namespace fs = std::filesystem;
using footage::FootageStore;
using footage::FootItem;

namespace {

std::mutex g_hooks_mu;
StockHooks g_hooks;

StockHooks hooks() {
    std::lock_guard lock(g_hooks_mu);
    return g_hooks;
}

// Preparations under way, by stock id: a second caller waits for the
// first's result instead of writing the same ".part" file.
struct Flight {
    bool done = false;
    std::optional<Result<FootItem>> result;
};
std::mutex g_flights_mu;
std::condition_variable g_flights_cv;
std::map<std::string, std::shared_ptr<Flight>> g_flights;

std::string sys_error(const std::error_code& ec) {
    return ec.message();
}

Json request(std::string_view cmd, const std::string& path, const std::string& id,
             const fs::path& cache_dir) {
    Json r = Json::object();
    r["cmd"] = cmd;
    r["path"] = path_to_text(path);
    r["key"] = id;
    r["out"] = path_to_string(cache_dir);
    return with_clip_facts(std::move(r), path);
}

std::expected<uint64_t, StockDownloadError> download_once(const StockHooks& h,
                                                          const std::string& url,
                                                          const fs::path& part, bool direct) {
    // Every attempt starts from an empty file, so a fallback never appends
    // to what a broken direct attempt left.
    std::error_code ec;
    fs::remove(part, ec);
    if (!h.download) return std::unexpected(StockDownloadError{"stock: no downloader", true});
    return h.download(url, path_to_string(part), direct);
}

Result<uint64_t> download_clip(const std::string& id, const std::string& url,
                               const fs::path& part) {
    const StockHooks h = hooks();
    std::string route = footage::with_footage([](FootageStore& s) { return s.conf.stock_route; });
    route = footage::normalized_stock_route(route);
    std::optional<std::string> direct = h.route ? h.route(url) : std::nullopt;

    auto answer = [](std::expected<uint64_t, StockDownloadError> r) -> Result<uint64_t> {
        if (!r) return std::unexpected(r.error().error);
        return *r;
    };
    if (!direct || route == "corvanta") return answer(download_once(h, url, part, false));
    if (route == "direct" || *direct == url) return answer(download_once(h, *direct, part, true));
    std::optional<bool> known = h.direct_known ? h.direct_known() : std::nullopt;
    if (known && !*known) return answer(download_once(h, url, part, false));

    auto first = download_once(h, *direct, part, true);
    if (first) {
        if (h.set_direct) h.set_direct(true);
        return *first;
    }
    app_log("footage: напрямую не вышло (" + first.error().error + ") — через Corvanta");
    if (first.error().before_data && h.set_direct) h.set_direct(false);
    (void)id;
    return answer(download_once(h, url, part, false));
}

Result<FootItem> prepare_once(const std::string& id, const std::string& url) {
    auto hit = footage::with_footage([&](FootageStore& s) -> std::optional<FootItem> {
        auto it = s.stock_items.find(id);
        std::error_code ec;
        if (it != s.stock_items.end() && fs::exists(it->second.path, ec)) return it->second;
        return std::nullopt;
    });
    if (hit) return *hit;
    fs::path cache_dir = footage::with_footage([](FootageStore& s) { return s.cache_dir; });

    std::error_code ec;
    fs::create_directories(cache_dir / "stock", ec);
    if (ec) return std::unexpected(sys_error(ec));
    const fs::path clip = cache_dir / "stock" / (id + ".mp4");
    const fs::path part = cache_dir / "stock" / (id + ".part");

    // Kept out of the eviction of jobs running meanwhile.
    footage::with_footage([&](FootageStore& s) { s.preview_busy.insert(id); });
    struct Unbusy {
        const std::string& id;
        ~Unbusy() {
            footage::with_footage([&](FootageStore& s) { s.preview_busy.erase(id); });
        }
    } unbusy{id};

    if (!fs::exists(clip, ec)) {
        auto size = download_clip(id, url, part);
        if (!size) return std::unexpected(size.error());
        fs::rename(part, clip, ec);
        if (ec) return std::unexpected(sys_error(ec));
        footage::with_footage([&](FootageStore& s) { s.cache_bytes += *size; });
    }

    FootItem item;
    {
        auto size = fs::file_size(clip, ec);
        if (ec) return std::unexpected(sys_error(ec));
        auto when = fs::last_write_time(clip, ec);
        if (ec) return std::unexpected(sys_error(ec));
        auto sys = std::chrono::file_clock::to_sys(when);
        auto secs =
            std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
        item.id = id;
        item.path = path_to_string(clip);
        item.name = id;
        item.ext = "mp4";
        item.size = static_cast<uint64_t>(size);
        item.mtime = secs > 0 ? static_cast<uint64_t>(secs) : 0;
        item.play_original = true;
    }

    if (find_preview_engine()) {
        auto basic = start_preview_service(request("basic", item.path, id, cache_dir), id,
                                           kind_limit(PreviewKind::basic));
        if (!basic) {
            app_log("footage: сток " + id + " — " + basic.error());
            item.err = basic.error();
        } else {
            apply_preview_media(item, *basic);
            auto scrub = start_preview_service(request("scrub", item.path, id, cache_dir), id,
                                               kind_limit(PreviewKind::scrub));
            if (scrub) apply_preview_scrub(item, *scrub);
            uint64_t made = file_size_or_zero(item.poster) + file_size_or_zero(item.sprite);
            if (!item.play_original) made += file_size_or_zero(item.preview);
            if (item.scrub) made += file_size_or_zero(item.scrub->sheet);
            footage::with_footage([&](FootageStore& s) { s.cache_bytes += made; });
        }
    }

    auto changed = footage::with_footage([&](FootageStore& s) {
        s.stock_items[id] = item;
        footage::touch_footage_item(s, id);
        return enforce_preview_cache_limit(s, {id});
    });
    footage::emit_footage_items(changed);
    footage::publish_footage_state();
    return item;
}

}  // namespace

void set_stock_hooks(StockHooks h) {
    std::lock_guard lock(g_hooks_mu);
    g_hooks = std::move(h);
}

Result<FootItem> prepare_stock_preview(const std::string& id, const std::string& url) {
    footage::ensure_footage_state();
    std::shared_ptr<Flight> flight;
    {
        std::unique_lock lock(g_flights_mu);
        auto it = g_flights.find(id);
        if (it != g_flights.end()) {
            auto theirs = it->second;
            g_flights_cv.wait(lock, [&] { return theirs->done; });
            return *theirs->result;
        }
        flight = std::make_shared<Flight>();
        g_flights[id] = flight;
    }
    auto result = prepare_once(id, url);
    {
        std::lock_guard lock(g_flights_mu);
        flight->result = result;
        flight->done = true;
        g_flights.erase(id);
    }
    g_flights_cv.notify_all();
    return result;
}

}  // namespace cv::previews
