#include "linkdl/download.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <thread>

#include "core/ascii.h"
#include "core/clock.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/text.h"
#include "linkdl/child.h"
#include "linkdl/cookies.h"
#include "linkdl/engine.h"
#include "linkdl/http.h"
#include "linkdl/media_facts.h"
#include "linkdl/names.h"
#include "linkdl/plan.h"
#include "linkdl/preview.h"
#include "linkdl/probe.h"
#include "linkdl/progress.h"
#include "linkdl/state.h"
#include "linkdl/tools.h"
#include "net/kinds.h"
#include "net/transfer.h"
#include "platform/walk.h"
#include "service/http_reason.h"

namespace cv::linkdl {

namespace {

// The why of a direct fetch whose file is not the length the link's
// description states: the description is older than the file.
constexpr std::string_view kChangedSinceRead = "ERROR: the file changed since the link was read";

void set_stage(const std::string& id, std::string_view state, std::string_view stage,
               const std::function<void(LdItem&)>& more = {}) {
    update_link_item(
        id,
        [&](LdItem& item) {
            item.state = std::string(state);
            item.stage = std::string(stage);
            if (more) more(item);
        },
        Publish::final);
}

// Fresh: readable, modified less than the fresh age ago and not in the future.
bool probe_is_fresh(const fs::path& cache) {
    struct stat st {};
    if (::stat(cache.c_str(), &st) != 0) return false;
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
    const auto age = std::chrono::system_clock::now() - modified;
    return age >= std::chrono::system_clock::duration::zero() && age < probe_limits().cache_fresh;
}

std::string extension_of_name(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return std::string(name.substr(dot + 1));
}

std::string stem_of_name(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string(name);
    return std::string(name.substr(0, dot));
}

void remove_work_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
}

// Site headers (and maybe cookies) for the engine: owner-only, and gone
// when the run ends whatever its outcome.
struct HeadersFile {
    fs::path path;
    ~HeadersFile() {
        if (path.empty()) return;
        std::error_code ec;
        fs::remove(path, ec);
    }
};

}  // namespace

fs::path link_work_folder(const fs::path& download_dir, std::string_view id) {
    return download_dir / (".linkdl-" + std::string(id));
}

std::vector<fs::path> finished_download_files(const fs::path& folder) {
    std::vector<fs::path> out;
    platform::WalkOptions o;
    o.max_depth = 0;
    (void)platform::walk_tree(folder, o, [&](const platform::WalkEntry& e) {
        if (e.type == platform::EntryType::file) {
            const std::string ext = extension_of_name(e.name);
            if (ext != "tmp" && ext != "part" && ext != "ytdl" && ext != "json")
                out.emplace_back(std::string(e.path));
        }
        return platform::Visit::skip_children;
    });
    std::sort(out.begin(), out.end());
    return out;
}

// Whether a failed download's work folder holds bytes a retry can resume
// from (a part with bytes, a finished piece); an empty part resumes nothing.
bool holds_resumable_work(const fs::path& folder) {
    bool any = false;
    platform::WalkOptions o;
    o.max_depth = 0;
    o.detail = platform::WalkDetail::size_and_time;
    (void)platform::walk_tree(folder, o, [&](const platform::WalkEntry& e) {
        if (e.type == platform::EntryType::file && e.size > 0 &&
            extension_of_name(e.name) != "json")
            any = true;
        return any ? platform::Visit::stop : platform::Visit::skip_children;
    });
    return any;
}

LinkResult<std::vector<fs::path>> fetch_with_ytdlp(const std::string& item_id,
                                                   const std::string& key,
                                                   const std::vector<LinkFormat>& formats,
                                                   const fs::path& work) {
    const fs::path cache = link_cache_file(key);
    platform::SpawnOptions cmd = ytdlp_common_args();
    std::string page;
    if (auto bytes = read_file(cache)) {
        auto info = json::parse(*bytes);
        if (info && info->is_object())
            if (auto it = info->find("webpage_url"); it != info->end() && it->is_string())
                page = it->get<std::string>();
    }
    const auto browser = remembered_cookie_browser(page);
    const LentCookies lent = browser ? lend_browser_cookies(*browser, page) : LentCookies();
    for (const auto& a : lent.args) cmd.argv.push_back(a);
    std::string ids;
    uint64_t expected = 0;
    FetchProgress progress;
    for (const auto& f : formats) {
        if (!ids.empty()) ids += ",";
        ids += f.format_id;
        progress.sizes.push_back(f.size);
        expected += f.size;
    }
    for (std::string a : {std::string("--load-info-json"), path_to_string(cache), std::string("-f"),
                          ids, std::string("-P"), path_to_string(work), std::string("-o"),
                          std::string("%(format_id)s.%(ext)s"), std::string("--newline")})
        cmd.argv.push_back(std::move(a));
    // Debian's 2023 yt-dlp has no --progress-delta (the item's rate limit
    // keeps the events at one per 200 ms either way), and it loses fragment
    // files now and then when it fetches several at once.
    const bool current_ytdlp = ytdlp_supports("--progress-delta");
    if (current_ytdlp) {
        cmd.argv.emplace_back("--progress-delta");
        cmd.argv.emplace_back("0.2");
    }
    for (const char* a :
         {"--progress-template",
          "download:CVP %(progress.downloaded_bytes)s %(progress.total_bytes)s "
          "%(progress.total_bytes_estimate)s %(progress.speed)s",
          "--no-mtime", "--fixup", "never", "--retries", "10", "--fragment-retries", "10",
          // A fragment still missing after its retries fails the fetch (yt-dlp
          // would skip it, HLS and DASH alike, and the file would lack a piece).
          "--abort-on-unavailable-fragments"})
        cmd.argv.emplace_back(a);
    if (current_ytdlp) {
        cmd.argv.emplace_back("--concurrent-fragments");
        cmd.argv.emplace_back("4");
    }

    progress.started = link_now();
    progress.item_id = item_id;
    set_stage(item_id, "download", kFetchStage, [&](LdItem& item) {
        item.pct = 0;
        item.total = expected;
    });
    auto run = run_link_child(cmd, item_id, false,
                              [&](const ChildEvent& e) { return parse_ytdlp_line(progress, e); });
    if (!run) return link_fail("no_tools", run.error());
    if (run->canceled) return link_fail("canceled");
    if (run->stop_kind) return link_fail(*run->stop_kind);
    if (run->exit_code != 0u) {
        const std::string kind = classify_link_error(run->stderr_tail);
        const std::string line = failure_line(run->stderr_tail);
        if (kind == "folder" || kind == "disk")
            return std::unexpected(folder_write_error(work.parent_path(), line));
        // A fragment the site refused: its 403 line, so the run reads the link again.
        if (kind == "incomplete")
            for (const auto& l : run->stderr_tail)
                if (l.find("HTTP Error 403") != std::string::npos) return link_fail(kind, l);
        return link_fail(kind, line);
    }
    // The rate limit may have held back the last figures of a quick download:
    // the list shows where the download ended before the next stage.
    update_link_item(
        item_id, [](LdItem&) {}, Publish::final);

    const auto files = finished_download_files(work);
    std::vector<fs::path> out;
    for (const auto& f : formats) {
        auto it = std::find_if(files.begin(), files.end(), [&](const fs::path& p) {
            return stem_of_name(p.filename().string()) == f.format_id;
        });
        if (it == files.end()) return link_fail("unknown", "нет файла " + f.format_id);
        out.push_back(*it);
    }
    return out;
}

namespace {

// A name yt-dlp's "%(format_id)s.%(ext)s" would give unchanged: no folder
// part, no leading dot.
bool plain_name_part(std::string_view s) {
    if (s.empty() || s.front() == '.' || s.size() > 64) return false;
    for (unsigned char c : s)
        if (!std::isalnum(c) && c != '-' && c != '_' && c != '.') return false;
    return true;
}

std::string text_member(const Json& o, const char* name) {
    auto it = o.find(name);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The media kinds a body may open with, and the extensions whose files
// always open with one of them.
constexpr net::Kinds kMediaKinds = net::kAudio | net::kVideo;
bool extension_has_magic(std::string_view ext) {
    for (std::string_view e : {"mp4", "m4a", "m4v", "mov", "3gp", "webm", "mkv", "mka", "mp3",
                               "ogg", "oga", "ogv", "opus", "flac", "wav", "aac"})
        if (ext == e) return true;
    return false;
}

// A body that is a web page, JSON or plain text: no control bytes (a
// media file has some among its first hundreds; UTF-8 text has none).
bool looks_like_text(std::string_view head) {
    if (head.empty()) return false;
    for (unsigned char c : head)
        if (c < 0x09 || (c > 0x0d && c < 0x20) || c == 0x7f) return false;
    return true;
}

// The fetch's failures in the words yt-dlp would use for them, so the
// classifier and the 403 pass read both alike.
LinkError direct_failure(const net::Error& e, const fs::path& work, uint64_t got,
                         std::optional<uint64_t> size) {
    const std::string detail = e.summary.empty() ? e.detail : e.summary;
    switch (e.fault) {
        case net::Fault::status: {
            const std::string line =
                fmt::format("ERROR: unable to download video data: HTTP Error {}: {}", e.status,
                            service::http_reason_phrase(e.status));
            return {classify_link_error({line}), line};
        }
        case net::Fault::space:
        case net::Fault::disk:
            if (e.os_error == 0) return folder_write_error(work.parent_path(), e.detail);
            return folder_write_error(work.parent_path(),
                                      std::error_code(e.os_error, std::system_category()));
        case net::Fault::kind:
        case net::Fault::empty:
            // An error or sign-in page in place of the file: nothing of it is kept.
            return {"unavailable", "ERROR: the address answers a page, not the video"};
        case net::Fault::length:
        case net::Fault::too_large:
            return {"unavailable", std::string(kChangedSinceRead) + ": " + e.detail};
        case net::Fault::range:
            return {"network", "ERROR: the server answers no range of the file"};
        case net::Fault::cut:
            return {"network",
                    size ? fmt::format("ERROR: connection closed after {} of {} bytes", got, *size)
                         : "ERROR: " + detail};
        default:
            return {"network", "ERROR: " + detail};
    }
}

}  // namespace

bool fetches_link_itself(const Json& info, const std::vector<LinkFormat>& chosen) {
    if (!info.is_object() || chosen.size() != 1) return false;
    auto direct = info.find("direct");
    if (direct == info.end() || !direct->is_boolean() || !direct->get<bool>()) return false;
    if (ascii_lower(text_member(info, "extractor_key")) != "generic") return false;
    const LinkFormat& f = chosen.front();
    const bool http = f.protocol.empty() || f.protocol == "http" || f.protocol == "https";
    if (!http || !(f.url.starts_with("http://") || f.url.starts_with("https://"))) return false;
    if (!plain_name_part(f.format_id) || !(f.ext.empty() || plain_name_part(f.ext))) return false;
    // A site whose cookies were needed is left to yt-dlp, which reads them.
    std::string page = text_member(info, "webpage_url");
    return !remembered_cookie_browser(page.empty() ? f.url : page);
}

LinkResult<DirectFetch> fetch_link_file(const std::string& item_id, const LinkFormat& format,
                                        const fs::path& work) {
    const std::string ext = format.ext.empty() ? "mp4" : format.ext;
    const std::string name = format.format_id + "." + ext;
    const fs::path done = work / name;
    const fs::path part = work / (name + ".part");
    // The length the link's description states for the file; an estimate holds nothing.
    const std::optional<uint64_t> probed =
        format.size_exact && format.size > 0 ? std::optional(format.size) : std::nullopt;

    FetchProgress progress;
    progress.sizes = {format.size};
    progress.started = link_now();
    progress.item_id = item_id;
    set_stage(item_id, "download", kFetchStage, [&](LdItem& item) {
        item.pct = 0;
        item.total = format.size;
    });
    auto finish_progress = [&] {
        update_link_item(
            item_id, [](LdItem&) {}, Publish::final);
    };

    std::error_code ec;
    if (fs::is_regular_file(done, ec)) {  // an earlier attempt got it all
        (void)parse_ytdlp_line(
            progress, {ChildStream::out, "[download] " + name + " has already been downloaded"});
        finish_progress();
        return DirectFetch{done, false};
    }
    (void)parse_ytdlp_line(progress, {ChildStream::out, "[download] Destination: " + name});

    uint64_t received = 0;           // bytes in the part file
    std::optional<uint64_t> length;  // the whole file's, as the transfer knows it
    uint64_t first_received = 0;     // what the part held when this request's bytes began
    std::optional<SteadyTime> first_byte;
    SteadyTime reported{};
    std::optional<std::string> stop;  // "canceled", the slow rule's "slow", "interrupted"
    // The figures as yt-dlp's progress lines would give them; a tick while
    // no byte has come.
    auto report = [&] {
        reported = link_now();
        const uint64_t fresh = received - std::min(received, first_received);
        const double secs =
            first_byte ? std::chrono::duration<double>(reported - *first_byte).count() : 0;
        const double speed = fresh > 0 && secs > 0 ? static_cast<double>(fresh) / secs : 0;
        const bool idle = !first_byte;
        const std::string line = fmt::format("CVP {} {} NA {:.0f}", received,
                                             length ? std::to_string(*length) : "NA", speed);
        if (auto s = parse_ytdlp_line(progress, {idle ? ChildStream::tick : ChildStream::out,
                                                 idle ? std::string() : line}))
            stop = *s;
    };

    net::Request request;
    request.url = format.url;
    request.protocols = "http,https";
    request.redirects = net::Redirects::protocols;
    request.user_agent = std::string(kBrowserUserAgent);
    request.connect_timeout = std::chrono::milliseconds(15'000);
    // Large reads: a long file costs a write per megabyte or two, not per 16 KiB.
    request.buffer_size = 2L * 1024 * 1024;
    for (const auto& [n, v] : forwarded_preview_headers(format.http_headers))
        if (is_safe_header(n, v)) request.headers.push_back(n + ": " + v);
    request.progress_every = std::chrono::milliseconds(200);
    request.progress = [&](uint64_t now, uint64_t total) {
        if (!first_byte) {
            first_byte = link_now();
            first_received = received;
        }
        received = now;
        if (total > 0) length = total;
        report();
    };
    // Between bytes, and while none come: the cancel mark, the quit and the slow rule.
    request.keep_going = [&] {
        if (!stop && is_link_canceled(item_id)) stop = "canceled";
        if (!stop && link_downloader_quitting()) stop = "interrupted";
        if (!stop && link_now() - reported >= std::chrono::milliseconds(400)) report();
        return !stop;
    };

    net::FileRule rule;
    rule.target = done;
    rule.resume = true;
    rule.part = part;
    rule.keep_part = true;
    rule.size = probed;
    // Placed as yt-dlp's fetches are, without a flush of its own: the
    // length and the probe's measure hold it, not the disk's order.
    rule.sync = false;
    rule.check = [&](std::string_view head) {
        if (net::is_kind(head, kMediaKinds)) return true;
        return !extension_has_magic(ext) && !looks_like_text(head);
    };
    rule.on_head = [&](const net::Reply& head) -> std::optional<net::Error> {
        if (auto r = head.header("content-range"); head.status == 206 && !r.empty())
            if (auto slash = r.rfind('/'); slash != std::string::npos)
                if (auto total = progress_count(trim_ascii(std::string_view(r).substr(slash + 1))))
                    length = *total;
        if (head.status != 206 && head.length) length = *head.length;
        return std::nullopt;
    };
    auto saved = net::download(request, rule);

    // How far it got is told even when the last bytes came within the
    // pause between reports: a broken transfer shows what its part holds.
    if (!saved) {
        struct stat st {};
        received = ::stat(part.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    } else {
        received = saved->size;
    }
    const std::optional<std::string> stopped = stop;
    if (!stopped && (first_byte || received > 0)) {
        if (!first_byte) first_byte = link_now();
        report();
    }
    if (stopped) return link_fail(*stopped);
    if (!saved) {
        if (saved.error().fault == net::Fault::cancelled) return link_fail("canceled");
        return std::unexpected(direct_failure(saved.error(), work, received, length));
    }
    finish_progress();
    // Its length known (stated or announced) and every byte of it here.
    const bool sized = probed || saved->head.length || length;
    return DirectFetch{done, sized};
}

namespace {

// "#tb 1: 1/44100" of ffmpeg's framecrc output: the stream and its time base.
std::optional<std::pair<size_t, double>> framecrc_time_base(std::string_view line) {
    if (!line.starts_with("#tb ")) return std::nullopt;
    line.remove_prefix(4);
    const size_t colon = line.find(':'), slash = line.find('/');
    if (colon == std::string_view::npos || slash == std::string_view::npos || slash < colon)
        return std::nullopt;
    auto stream = progress_count(trim_ascii(line.substr(0, colon)));
    auto num = progress_count(trim_ascii(line.substr(colon + 1, slash - colon - 1)));
    auto den = progress_count(trim_ascii(line.substr(slash + 1)));
    if (!stream || !num || !den || *den == 0 || *stream > 64) return std::nullopt;
    return std::pair{static_cast<size_t>(*stream),
                     static_cast<double>(*num) / static_cast<double>(*den)};
}

}  // namespace

bool FramecrcEnds::take(std::string_view line) {
    line = trim_ascii(line);
    if (line.empty()) return true;
    if (line.front() == '#') {
        if (auto tb = framecrc_time_base(line)) {
            if (base_.size() <= tb->first) base_.resize(tb->first + 1, 0);
            base_[tb->first] = tb->second;
        }
        return true;
    }
    // "stream, dts, pts, duration, size, hash"
    std::vector<std::string_view> f;
    split_view(line, ',', f);
    if (f.size() < 4) return false;
    auto stream = progress_count(trim_ascii(f[0]));
    if (!stream || *stream >= base_.size() || !(base_[*stream] > 0)) return false;
    long long pts = 0, dur = 0;
    const std::string_view p = trim_ascii(f[2]), d = trim_ascii(f[3]);
    if (std::from_chars(p.data(), p.data() + p.size(), pts).ec != std::errc() ||
        std::from_chars(d.data(), d.data() + d.size(), dur).ec != std::errc())
        return false;
    if (ends.size() <= *stream) ends.resize(*stream + 1, 0);
    ends[*stream] =
        std::max(ends[*stream], static_cast<double>(pts + std::max(dur, 0LL)) * base_[*stream]);
    return true;
}

LinkResult<void> read_through_check(const std::string& item_id, const fs::path& file) {
    set_stage(item_id, "mux", "Проверяю файл", [](LdItem& i) { i.pct = 0; });
    std::error_code ec;
    const fs::path whole = fs::absolute(file, ec);
    if (ec) return link_fail("incomplete", ec.message());
    platform::SpawnOptions cmd;
    // Every picture and sound frame decoded and reported with its time. A
    // damaged frame alone does not fail the file (a first picture without
    // its reference is common and harmless); frames missing at the end do.
    cmd.argv = {"ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-protocol_whitelist", "file"};
    for (std::string a : {std::string("-i"), "file:" + whole.string(), std::string("-map"),
                          std::string("0:V?"), std::string("-map"), std::string("0:a?"),
                          std::string("-f"), std::string("framecrc"), std::string("-")})
        cmd.argv.push_back(std::move(a));
    cmd.below_normal_priority = true;
    FramecrcEnds ends;
    bool readable = true;  // every line of the expected shape
    auto run =
        run_link_child(cmd, item_id, true, [&](const ChildEvent& e) -> std::optional<std::string> {
            if (e.stream == ChildStream::out) readable = ends.take(e.line) && readable;
            return std::nullopt;
        });
    if (!run) {
        // No ffmpeg on this system: nothing can read the file, which is
        // not the same as a file that reads short.
        app_log("linkdl: " + item_id + " — файл не проверить: " + run.error());
        return {};
    }
    if (run->canceled) return link_fail("canceled");
    if (run->exit_code != 0u)
        return link_fail("incomplete", "ERROR: " + failure_line(run->stderr_tail));
    if (!readable || ends.ends.empty()) return link_fail("incomplete", "нет ни одного кадра");
    auto facts = ffprobe_media(file.string(), Json(), std::chrono::seconds(60));
    if (!facts) facts.emplace();  // read through; no length stated to hold it to
    // Each stream against the length it states, else the longest against
    // the file's. The output holds the pictures (no cover) first, then the sound.
    std::vector<const MediaStream*> mapped;
    for (const char* type : {"video", "audio"})
        for (const auto& st : facts->streams)
            if (st.type == type) mapped.push_back(&st);
    double longest = 0;
    for (size_t i = 0; i < mapped.size() && i < ends.ends.size(); ++i) {
        const double stated = mapped[i]->duration, got = ends.ends[i];
        longest = std::max(longest, got);
        if (stated > 0 && stated - got > std::max(stated * 0.02, 0.2))
            return link_fail("incomplete", fmt::format("{:.1f} с из {:.1f}", got, stated));
    }
    const double stated = facts->duration;
    if (stated > 0 && stated - longest > std::max(stated * 0.02, 0.2))
        return link_fail("incomplete", fmt::format("{:.1f} с из {:.1f}", longest, stated));
    return {};
}

LinkResult<fs::path> run_link_download(const std::string& id) {
    auto item = find_link_item(id);
    if (!item) return link_fail("unknown", "нет задачи");
    if (!link_tools_ready()) {
        set_stage(id, "tools", "Готовлю загрузчик");
        if (auto r = install_link_tools(); !r) return link_fail("no_tools", r.error());
    }
    const fs::path dir = link_download_dir();
    bool read_again = false;
    bool retry_403 = true;
    for (;;) {
        if (is_link_canceled(id)) return link_fail("canceled");
        if (link_downloader_quitting()) return link_fail("interrupted");
        const fs::path cache = link_cache_file(item->key);
        if (read_again || !probe_is_fresh(cache)) {
            set_stage(id, "download", "Разбираю ссылку", [](LdItem& i) { i.pct = 0; });
            if (read_again) {
                std::error_code ec;
                fs::remove(cache, ec);
            }
        }
        auto info = browser_cookie_profiles(item->key, item->url, id);
        if (!info) return std::unexpected(info.error());
        auto plan = plan_download(*info, parse_link_formats(*info), *item);
        if (!plan) return std::unexpected(plan.error());
        if (!plan->direct && !find_link_engine()) return link_fail("no_engine");
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) return std::unexpected(folder_write_error(dir, ec));
        const fs::path work = link_work_folder(dir, id);
        if (!fs::exists(work, ec)) {
            fs::create_directories(work, ec);
            if (ec) return std::unexpected(folder_write_error(dir, ec));
        }
        const OutputName name = output_name(*item, *plan, dir);
        MuxSpec spec{work / (item->audio_only ? "out.m4a" : "out.mp4"),
                     item->audio_only,
                     plan->recode,
                     plan->cut,
                     plan->from,
                     plan->end};
        const auto chosen = plan->chosen();

        LinkResult<fs::path> outcome = link_fail("unknown");
        bool unsized = false;
        std::vector<std::string> chosen_urls;
        for (const auto& f : chosen) chosen_urls.push_back(f.url);
        // Through a proxy ffmpeg cannot speak the formats are fetched by
        // yt-dlp and cut here instead.
        if (plan->cut && plan->cut_from_urls && ffmpeg_proxy_for(chosen_urls)) {
            HeadersFile headers{work / "headers.json"};
            const Json& h = chosen.front().http_headers;
            if (auto w = write_file_atomic(headers.path, h.is_null() ? "null" : json::dump(h),
                                           FileAccess::owner_only);
                !w)
                return std::unexpected(folder_write_error(dir, w.error()));
            auto args = link_engine_args(spec, chosen_urls);
            args.emplace_back("--headers");
            args.push_back(path_to_string(headers.path));
            set_stage(id, "mux", "Вырезаю отрезок", [](LdItem& i) { i.pct = 0; });
            outcome = run_link_engine(id, args, "Вырезаю отрезок", true);
        } else {
            LinkResult<std::vector<fs::path>> files = std::vector<fs::path>{};
            if (fetches_link_itself(*info, chosen)) {
                auto got = fetch_link_file(id, chosen.front(), work);
                if (got) {
                    files->push_back(got->file);
                    unsized = !got->sized;
                } else {
                    files = std::unexpected(got.error());
                }
            } else {
                files = fetch_with_ytdlp(id, item->key, chosen, work);
            }
            if (!files) {
                outcome = std::unexpected(files.error());
            } else if (plan->direct) {
                outcome = files->front();
            } else {
                std::vector<std::string> inputs;
                for (const auto& f : *files) inputs.push_back(path_to_string(f));
                outcome = run_link_engine(id, link_engine_args(spec, inputs), plan->stage, false,
                                          plan->duration);
            }
        }
        if (outcome) {
            // A fetch that lost pieces may still end well, and a whole body
            // may be another file than the one the link named: the file must
            // hold the length the probe promised.
            const double expected = plan->cut ? plan->end - plan->from : plan->duration;
            const double got = media_file_seconds(*outcome);
            const bool measured = expected > 0 && got > 0;
            // 2 %, and never less than a few frames, which a cut may round off.
            if (measured && expected - got > std::max(expected * 0.02, 0.2)) {
                remove_work_quietly(work);  // a retry fetches it all again
                return link_fail("incomplete", fmt::format("{:.1f} с из {:.1f}", got, expected));
            }
            // No length to hold it to, or bytes nobody counted (a body without
            // a length, whose container may state more than it holds): only a
            // file read to its end is whole.
            if (!measured || unsized)
                if (auto read = read_through_check(id, *outcome); !read) {
                    if (read.error().kind == "incomplete") remove_work_quietly(work);
                    return std::unexpected(read.error());
                }
        }

        if (outcome) {
            // Only what was made in the work folder is moved: an engine that
            // names a file elsewhere never has it taken from its place.
            fs::path result = *outcome;
            if (result.lexically_normal().parent_path() == work.lexically_normal()) {
                auto placed = place_link_output(result, name, id);
                if (!placed) return placed;
                result = *placed;
            }
            remove_work_quietly(work);
            return result;
        }
        // A refused address, or a file that changed since the link was
        // read: once more with the link read anew.
        const std::string& why = outcome.error().text;
        if (retry_403 && !link_downloader_quitting() &&
            (why.find("403") != std::string::npos || why.starts_with(kChangedSinceRead))) {
            app_log("linkdl: " + id + " — 403, разбираю ссылку заново");
            retry_403 = false;
            read_again = true;
            continue;
        }
        return outcome;
    }
}

void link_download_job(const std::string& id) {
    // The program is ending: what waits stays queued, and the next start
    // shows it interrupted.
    if (link_downloader_quitting()) return;
    auto item = find_link_item(id);
    if (!item || item->state != "queued") {
        // A cancel that found it taken from the queue left its mark and its
        // folder for the job; no job runs, so both go here.
        if (track_running_link_job(id, false) && item && item->state == "canceled")
            remove_work_quietly(link_work_folder(link_download_dir(), id));
        return;
    }
    const auto started = std::chrono::steady_clock::now();
    auto result = run_link_download(id);
    const bool marked = track_running_link_job(id, false);
    apply_ytdlp_update();
    if (result) {
        struct stat st {};
        uint64_t size = 0, file_time = 0;
        if (::stat(result->c_str(), &st) == 0) {
            size = static_cast<uint64_t>(st.st_size);
            file_time = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000ull +
                        static_cast<uint64_t>(st.st_mtim.tv_nsec);
        }
        app_logf("linkdl: {} готово за {:.0f} с, {:.1f} МБ", id,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                 static_cast<double>(size) / 1e6);
        const std::string path = path_to_string(*result);
        update_link_item(
            id,
            [&](LdItem& i) {
                i.state = "done";
                i.stage.clear();
                i.pct = 1.0;
                i.speed = i.eta = 0;
                i.path = path;
                i.size = size;
                i.file_time = file_time;
                i.done_at = unix_seconds();
                i.err.clear();
                i.err_text.clear();
                i.why.clear();
            },
            Publish::final);
        return;
    }
    // A child ended by the program's own quit failed for no fault of the
    // site's: the item is interrupted, its pieces kept for the retry.
    const std::string kind = marked                       ? "canceled"
                             : link_downloader_quitting() ? "interrupted"
                                                          : result.error().kind;
    if (kind == "interrupted") {
        app_log("linkdl: " + id + " прервано выходом");
    } else if (kind == "canceled") {
        app_log("linkdl: " + id + " отменено");
        remove_work_quietly(link_work_folder(link_download_dir(), id));
    } else if (kind == "disk") {
        // What was fetched would keep the space the user is told to free:
        // it goes, and a retry starts over.
        remove_work_quietly(link_work_folder(link_download_dir(), id));
        app_log("linkdl: " + id + " ошибка disk — " + cut_chars(result.error().text, 300));
    } else {
        app_log("linkdl: " + id + " ошибка " + kind + " — " + cut_chars(result.error().text, 300));
        // Kept for a retry only when there is something to resume: else a
        // hidden folder would stay in the user's download folder for good.
        const fs::path work = link_work_folder(link_download_dir(), id);
        if (!holds_resumable_work(work)) remove_work_quietly(work);
    }
    const std::string why = kind == "unknown" ? link_error_why(result.error().text) : "";
    update_link_item(
        id,
        [&](LdItem& i) {
            i.state = kind == "canceled" ? "canceled" : "error";
            i.stage.clear();
            i.speed = i.eta = 0;
            i.err = kind;
            i.err_text = link_error_message(kind, i.site, result.error().text);
            i.why = why;
        },
        Publish::final);
}

void start_link_download_worker() {
    std::thread([] {
        install_thread_signal_stack();
        for (;;)
            if (auto id = wait_link_job()) link_download_job(*id);
    }).detach();
}

}  // namespace cv::linkdl
