#include "linkdl/download.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "core/clock.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/text.h"
#include "linkdl/child.h"
#include "linkdl/cookies.h"
#include "linkdl/engine.h"
#include "linkdl/media_facts.h"
#include "linkdl/names.h"
#include "linkdl/plan.h"
#include "linkdl/probe.h"
#include "linkdl/progress.h"
#include "linkdl/state.h"
#include "linkdl/tools.h"
#include "platform/walk.h"

namespace cv::linkdl {

namespace {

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

void remove_tree_quietly(const fs::path& p) {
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
    if (auto browser = remembered_cookie_browser(page)) {
        cmd.argv.emplace_back("--cookies-from-browser");
        cmd.argv.push_back(*browser);
    }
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
    set_stage(item_id, "download", "Скачиваю", [&](LdItem& item) {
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
        if (plan->cut && plan->cut_from_urls) {
            HeadersFile headers{work / "headers.json"};
            const Json& h = chosen.front().http_headers;
            if (auto w = write_file_atomic(headers.path, h.is_null() ? "null" : json::dump(h),
                                           FileAccess::owner_only);
                !w)
                return std::unexpected(folder_write_error(dir, w.error()));
            std::vector<std::string> urls;
            for (const auto& f : chosen) urls.push_back(f.url);
            auto args = link_engine_args(spec, urls);
            args.emplace_back("--headers");
            args.push_back(path_to_string(headers.path));
            set_stage(id, "mux", "Вырезаю отрезок", [](LdItem& i) { i.pct = 0; });
            outcome = run_link_engine(id, args, "Вырезаю отрезок", true);
        } else if (auto files = fetch_with_ytdlp(id, item->key, chosen, work); !files) {
            outcome = std::unexpected(files.error());
        } else if (plan->direct) {
            outcome = files->front();
        } else {
            std::vector<std::string> inputs;
            for (const auto& f : *files) inputs.push_back(path_to_string(f));
            outcome = run_link_engine(id, link_engine_args(spec, inputs), plan->stage, false,
                                      plan->duration);
        }
        if (outcome) {
            // A fetch that lost pieces may still end well: the file must
            // hold the length the probe promised.
            const double expected = plan->cut ? plan->end - plan->from : plan->duration;
            const double got = expected > 0 ? media_file_seconds(*outcome) : 0;
            // 2 %, and never less than a few frames, which a cut may round off.
            if (got > 0 && expected - got > std::max(expected * 0.02, 0.2)) {
                remove_tree_quietly(work);  // a retry fetches it all again
                return link_fail("incomplete", fmt::format("{:.1f} с из {:.1f}", got, expected));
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
            remove_tree_quietly(work);
            return result;
        }
        if (retry_403 && outcome.error().text.find("403") != std::string::npos) {
            app_log("linkdl: " + id + " — 403, разбираю ссылку заново");
            retry_403 = false;
            read_again = true;
            continue;
        }
        return outcome;
    }
}

void link_download_job(const std::string& id) {
    auto item = find_link_item(id);
    if (!item || item->state != "queued") {
        // A cancel that found it taken from the queue left its mark and its
        // folder for the job; no job runs, so both go here.
        if (track_running_link_job(id, false) && item && item->state == "canceled")
            remove_tree_quietly(link_work_folder(link_download_dir(), id));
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
    const std::string kind = marked ? "canceled" : result.error().kind;
    if (kind == "canceled") {
        app_log("linkdl: " + id + " отменено");
        remove_tree_quietly(link_work_folder(link_download_dir(), id));
    } else {
        app_log("linkdl: " + id + " ошибка " + kind + " — " + cut_chars(result.error().text, 300));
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
