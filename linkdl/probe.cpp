#include "linkdl/probe.h"

#include <sys/stat.h>

#include <mutex>
#include <thread>

#include "core/files.h"
#include "core/folders.h"
#include "core/json_member.h"
#include "core/log.h"
#include "core/text.h"
#include "linkdl/child.h"
#include "linkdl/cookies.h"
#include "linkdl/http.h"
#include "linkdl/media_facts.h"
#include "linkdl/preview.h"
#include "linkdl/state.h"
#include "linkdl/tools.h"
#include "linkdl/url.h"
#include "net/kinds.h"

namespace cv::linkdl {

namespace {

using json::member;
using json::text_of;

using Clock = std::chrono::steady_clock;

struct GuardedProbeLimits {
    std::mutex mu;
    ProbeLimits value;
};
GuardedProbeLimits& probe_limits_store() {
    static GuardedProbeLimits l;
    return l;
}

// Two probes of one link may finish together: their cache writes share
// "<key>.json.tmp", so they take turns.
std::mutex& cache_write_mutex() {
    static std::mutex m;
    return m;
}

int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool wants_cookies(std::string_view kind) {
    return kind == "bot" || kind == "age" || kind == "login";
}

LinkResult<Json> attempt_once(const std::string& link, const std::optional<std::string>& item_id,
                              const std::optional<std::string>& browser, std::string& kind_out) {
    platform::SpawnOptions command = ytdlp_common_args();
    const LentCookies lent = browser ? lend_browser_cookies(*browser, link) : LentCookies();
    for (const auto& a : lent.args) command.argv.push_back(a);
    for (auto a : {"-J", "--flat-playlist", "--no-progress", "--"}) command.argv.emplace_back(a);
    command.argv.push_back(link);

    const auto limit = probe_limits().attempt_limit;
    const auto started = Clock::now();
    std::string output;
    auto run = run_link_child(
        std::move(command), item_id, false, [&](const ChildEvent& e) -> std::optional<std::string> {
            if (e.stream == ChildStream::out) {
                output += e.line;
                output.push_back('\n');
            } else if (e.stream == ChildStream::tick && Clock::now() - started > limit) {
                return "network";
            }
            return std::nullopt;
        });
    if (!run) return link_fail("no_tools", run.error());
    if (run->canceled) return link_fail("canceled");
    if (run->stop_kind) return link_fail(*run->stop_kind, "разбор не ответил за 2 мин");
    if (run->exit_code == 0u) {
        if (auto parsed = json::parse(trim_space(output))) {
            Json info = json::without_marks(std::move(*parsed));
            if (!info.is_object()) return info;
            if (text_of(info, "_type") == "playlist") return link_fail("playlist");
            const Json* live = member(info, "live_status");
            const std::string live_status =
                live && live->is_string() ? live->get<std::string>() : "";
            if (const Json* is_live = member(info, "is_live");
                is_live && is_live->is_boolean() && is_live->get<bool>())
                return link_fail("live", live_status);
            if (live_status == "is_live" || live_status == "is_upcoming")
                return link_fail("live", live_status);
            return info;
        }
    }
    kind_out = classify_link_error(run->stderr_tail);
    // Refused with cookies nobody could read: the user may well be signed
    // in, and the words say what stands in the way instead.
    if (browser && wants_cookies(kind_out) &&
        (!lent.unread.empty() || ytdlp_cookies_unreadable(run->stderr_tail)))
        return link_fail(
            "cookies",
            *browser + ": " + (lent.unread.empty() ? failure_line(run->stderr_tail) : lent.unread));
    return link_fail(kind_out, failure_line(run->stderr_tail));
}

bool file_fresh(const fs::path& file, std::chrono::seconds fresh) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return false;
    const int64_t now = unix_now();
    if (st.st_mtim.tv_sec > now) return false;
    return now - st.st_mtim.tv_sec < fresh.count();
}

void write_probe_cache(const std::string& key, const Json& info) {
    const fs::path file = link_cache_file(key);
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    std::lock_guard lock(cache_write_mutex());
    // A description made with a browser's cookies carries them in its
    // request headers: only the owner may read it.
    (void)write_file_atomic(file, json::dump(info), FileAccess::owner_only);
}

// The thumbnail of the key in thumbs/, fetched once; empty on any failure.
std::string fetch_thumbnail(const std::string& key, const Json& info) {
    const std::string address = text_of(info, "thumbnail");
    if (!address.starts_with("http")) return {};
    std::string ext = url_path_extension(address);
    if (ext != "jpg" && ext != "png" && ext != "jpeg" && ext != "webp") ext = "jpg";
    const fs::path folder = linkdl_dir() / "thumbs";
    const fs::path target = folder / (key + "." + ext);
    std::error_code ec;
    auto size = fs::file_size(target, ec);
    if (!ec && size > 0) return path_to_string(target);
    fs::create_directories(folder, ec);
    auto got = browser_get(address, probe_limits().thumb_timeout, 20'000'000 - 1);
    // A page or an error text in place of the picture is never kept as one.
    if (!got || got->too_large || got->status < 200 || got->status > 299 ||
        got->body.size() < 101 || !net::is_kind(got->body, net::kImage))
        return {};
    const fs::path part = folder / (key + ".download");
    if (!write_file_direct(part, got->body)) return {};
    fs::rename(part, target, ec);
    if (ec) {
        fs::remove(part, ec);
        return {};
    }
    return path_to_string(target);
}

}  // namespace

void set_probe_limits(ProbeLimits limits) {
    std::lock_guard lock(probe_limits_store().mu);
    probe_limits_store().value = limits;
}

ProbeLimits probe_limits() {
    std::lock_guard lock(probe_limits_store().mu);
    return probe_limits_store().value;
}

LinkResult<Json> probe_attempt(const std::string& link, const std::optional<std::string>& item_id,
                               const std::optional<std::string>& browser) {
    std::string kind;
    auto first = attempt_once(link, item_id, browser, kind);
    if (first || kind != "unknown") return first;
    // An old yt-dlp may be what failed: when a newer one comes in, once more.
    if (!update_ytdlp(false)) return first;
    kind.clear();
    return attempt_once(link, item_id, browser, kind);
}

std::optional<Json> read_probe_cache(std::string_view key) {
    auto text = read_file(link_cache_file(key));
    if (!text) return std::nullopt;
    auto parsed = json::parse(*text);
    if (!parsed) return std::nullopt;
    return json::without_marks(std::move(*parsed));
}

std::optional<std::string> cached_probe_link(const Json& info) {
    for (auto key : {"original_url", "webpage_url"}) {
        std::string v = text_of(info, key);
        if (!v.empty()) return v;
    }
    return std::nullopt;
}

LinkResult<Json> browser_cookie_profiles(const std::string& key, const std::string& link,
                                         const std::optional<std::string>& item_id,
                                         EarlyRead early_read) {
    if (file_fresh(link_cache_file(key), probe_limits().cache_fresh))
        if (auto cached = read_probe_cache(key)) return std::move(*cached);
    const auto remembered = remembered_cookie_browser(link);
    // A link to a media file itself: its facts are read while yt-dlp
    // describes it (a site that wants cookies is left to the description).
    std::optional<EarlyFacts> early =
        remembered || early_read == EarlyRead::no ? std::nullopt : start_early_facts(link);
    auto first = probe_attempt(link, item_id, remembered);
    if (!first) {
        // Ended now: a failure is told at once, and what the address gave
        // without a browser's cookies is not what it gives with them.
        early.reset();
        if (!wants_cookies(first.error().kind) && first.error().kind != "cookies") return first;
        // A browser whose cookies could not be read may hold the sign-in:
        // that is told rather than the site's refusal.
        std::optional<LinkError> unreadable;
        if (first.error().kind == "cookies") unreadable = first.error();
        for (const auto& browser : installed_cookie_browsers()) {
            if (remembered && browser.name == *remembered) continue;
            auto with = probe_attempt(link, item_id, browser.name);
            if (with) {
                remember_cookie_browser(link, browser.name);
                first = std::move(with);
                break;
            }
            if (with.error().kind == "canceled") return with;
            if (with.error().kind == "cookies" && !unreadable) unreadable = with.error();
        }
        if (!first) return unreadable ? std::unexpected(*unreadable) : first;
    }
    // Where yt-dlp is silent on heights, codecs or the length, the address says.
    fill_missing_media_facts(*first, early);
    write_probe_cache(key, *first);
    return first;
}

LinkResult<LinkProbe> probe_link(std::string_view pasted) {
    const std::string link = check_link_url(pasted);
    if (link.empty()) return link_fail("bad_url");
    if (auto tools = install_link_tools(); !tools) return link_fail("no_tools", tools.error());
    if (link_state_built()) {
        const int64_t now = unix_now();
        const uint64_t upd = link_upd();
        const uint64_t since = now > 0 && uint64_t(now) > upd ? uint64_t(now) - upd : 0;
        if (now >= 0 && since >= 86'401) {
            stamp_ytdlp_check();
            std::thread([] {
                install_thread_signal_stack();
                update_ytdlp(true);
            }).detach();
        } else {
            apply_ytdlp_update();
        }
    }
    const std::string key = link_key(link);
    const auto started = Clock::now();
    auto info = browser_cookie_profiles(key, link, std::nullopt, EarlyRead::yes);
    if (!info) {
        app_log("linkdl: разбор " + link_host(link) + " — " + info.error().kind + " " +
                cut_chars(info.error().text, 200));
        return std::unexpected(std::move(info.error()));
    }
    const Json& o = *info;
    LinkProbe p;
    p.key = key;
    p.url = link;
    if (const Json* d = member(o, "duration"); d && d->is_number()) p.duration = d->get<double>();
    const auto formats = parse_link_formats(o);
    if (formats.empty()) {
        bool drm = false;
        if (const Json* list = member(o, "formats"); list && list->is_array())
            for (const auto& f : *list)
                if (const Json* d = member(f, "has_drm"); d && d->is_boolean() && d->get<bool>())
                    drm = true;
        return link_fail(drm ? "drm" : "unavailable", "нет форматов");
    }
    const auto sound = rank_audio_format(formats);
    const uint64_t sound_size = sound && !sound->has_video ? sound->size : 0;
    p.qualities = prefer_video_codec(available_heights(formats), formats, sound_size, p.duration);
    p.site = site_display_name(o, link);
    p.thumb = fetch_thumbnail(key, o);
    p.title = text_of(o, "title");
    for (auto k : {"channel", "uploader", "creator"}) {
        p.channel = text_of(o, k);
        if (!p.channel.empty()) break;
    }
    p.webpage_url = text_of(o, "webpage_url");
    if (p.webpage_url.empty()) p.webpage_url = link;
    if (sound)
        p.audio = LinkAudio{sound->abr > 0 ? sound->abr : sound->tbr, sound->size,
                            audio_codec_label(*sound)};
    if (const Json* list = member(o, "formats"); list && list->is_array())
        for (const auto& f : *list)
            if (is_storyboard_format(f))
                if (const Json* frags = member(f, "fragments"); frags && frags->is_array())
                    p.has_storyboard = true;
    // The same choice the preview command makes, so the card offers only what plays.
    p.has_preview = pick_preview_format(o).has_value();
    const double secs = std::chrono::duration<double>(Clock::now() - started).count();
    app_logf("linkdl: разбор {} ({}) — {:.1f} с, качеств {}", link_host(link), p.site, secs,
             p.qualities.size());
    return p;
}

Result<LinkProbe> linkdl_probe(const std::string& url) {
    link_downloader_state();
    auto p = probe_link(url);
    if (!p) return fail(link_error_reply(p.error(), link_host(url)));
    return std::move(*p);
}

}  // namespace cv::linkdl
