#include "linkdl/storyboard.h"

#include <atomic>
#include <cctype>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

#include "core/files.h"
#include "core/folders.h"
#include "core/json_member.h"
#include "core/log.h"
#include "linkdl/formats.h"
#include "linkdl/http.h"
#include "linkdl/probe.h"
#include "linkdl/state.h"
#include "linkdl/url.h"
#include "net/kinds.h"

namespace cv::linkdl {

namespace {

using json::member;
using json::unsigned_of;

struct GuardedSheetLimits {
    std::mutex mu;
    SheetLimits value;
};
GuardedSheetLimits& sheet_limits_store() {
    static GuardedSheetLimits l;
    return l;
}

SheetLimits sheet_limits() {
    std::lock_guard lock(sheet_limits_store().mu);
    return sheet_limits_store().value;
}

uint64_t width_key(const Json& format) {
    auto w = unsigned_of(format, "width");
    if (!w) return 10'000;
    return *w >= 150 ? *w - 150 : 10'000 - *w;
}

size_t fragment_count(const Json& format) {
    return (*member(format, "fragments")).size();
}

uint32_t grid(const Json& format, std::string_view key) {
    auto v = unsigned_of(format, key);
    if (!v || *v == 0) return 1;
    return *v > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                     : uint32_t(*v);
}

// One sheet per call of the shared counter: exactly one worker takes each.
struct SheetJob {
    std::atomic<size_t> next{0};
    std::vector<std::string> urls;
    std::vector<fs::path> targets;
    std::mutex mu;
    std::vector<std::string> errors;  // in the order they happened
};

void storyboard_sheet_worker(SheetJob& job, const SheetLimits& limits) {
    install_thread_signal_stack();
    while (true) {
        const size_t i = job.next.fetch_add(1);
        if (i >= job.urls.size()) return;
        const fs::path& target = job.targets[i];
        std::error_code ec;
        if (auto size = fs::file_size(target, ec); !ec && size > 0) continue;
        auto record = [&](std::string text) {
            std::lock_guard lock(job.mu);
            job.errors.push_back(std::move(text));
        };
        auto got = browser_get(job.urls[i], limits.timeout, limits.max_bytes);
        if (!got) {
            record(got.error());
            continue;
        }
        if (got->status < 200 || got->status > 299) {
            record("HTTP " + std::to_string(got->status));
            continue;
        }
        if (got->too_large) {
            record("лист слишком большой");
            continue;
        }
        if (!net::is_kind(got->body, net::kImage)) {
            record("не картинка");
            continue;
        }
        fs::path part = target;
        part.replace_extension("download");
        if (!write_file_direct(part, got->body)) {
            record("запись");
            continue;
        }
        fs::rename(part, target, ec);
        if (ec) record("запись");
    }
}

}  // namespace

void set_sheet_limits(SheetLimits limits) {
    std::lock_guard lock(sheet_limits_store().mu);
    sheet_limits_store().value = limits;
}

std::optional<size_t> choose_storyboard(const Json& formats) {
    if (!formats.is_array()) return std::nullopt;
    std::optional<size_t> small, fewest;
    for (size_t i = 0; i < formats.size(); ++i) {
        const Json& f = formats[i];
        if (!f.is_object() || !is_storyboard_format(f)) continue;
        const Json* frags = member(f, "fragments");
        if (!frags || !frags->is_array() || frags->empty()) continue;
        if (frags->size() <= 80) {
            if (!small || width_key(f) < width_key(formats[*small])) small = i;
        } else if (!fewest || fragment_count(f) < fragment_count(formats[*fewest])) {
            fewest = i;
        }
    }
    return small ? small : fewest;
}

LinkResult<StoryboardSheets> fetch_storyboard(const std::string& key) {
    if (!is_probe_key(key)) return link_fail("gone");
    const auto info = read_probe_cache(key);
    if (!info) return link_fail("gone");
    const Json* formats = member(*info, "formats");
    if (!formats || !formats->is_array() || formats->empty())
        return link_fail("unavailable", "нет раскадровки");
    const auto chosen = choose_storyboard(*formats);
    if (!chosen) return link_fail("unavailable", "нет раскадровки");
    const Json& f = (*formats)[*chosen];

    StoryboardSheets out;
    out.cols = grid(f, "columns");
    out.rows = grid(f, "rows");
    out.fw = uint32_t(unsigned_of(f, "width").value_or(0));
    out.fh = uint32_t(unsigned_of(f, "height").value_or(0));
    const Json* fps_v = member(f, "fps");
    const double fps = fps_v && fps_v->is_number() ? fps_v->get<double>() : 0;
    const Json* dur_v = member(*info, "duration");
    const double duration = dur_v && dur_v->is_number() ? dur_v->get<double>() : 0;
    const Json* base_v = member(f, "fragment_base_url");
    const std::string base = base_v && base_v->is_string() ? base_v->get<std::string>() : "";

    auto job = std::make_shared<SheetJob>();
    for (const auto& frag : *member(f, "fragments")) {
        const Json* url = member(frag, "url");
        if (url && url->is_string() && !url->get<std::string>().empty()) {
            job->urls.push_back(url->get<std::string>());
        } else {
            const Json* path = member(frag, "path");
            job->urls.push_back(base + (path && path->is_string() ? path->get<std::string>() : ""));
        }
    }

    std::string folder_name;
    if (const Json* id = member(f, "format_id"); id && id->is_string())
        for (unsigned char c : id->get<std::string>())
            if (c < 0x80 && std::isalnum(c)) folder_name.push_back(static_cast<char>(c));
    fs::path folder = linkdl_dir() / "sb" / key;
    if (!folder_name.empty()) folder /= folder_name;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(folder_write_error(folder, ec));

    for (size_t i = 0; i < job->urls.size(); ++i) {
        std::string ext = url_path_extension(job->urls[i]);
        if (ext != "jpg" && ext != "jpeg" && ext != "png" && ext != "webp") ext = "jpg";
        job->targets.push_back(folder / (std::to_string(i) + "." + ext));
    }

    const SheetLimits limits = sheet_limits();
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([job, limits] { storyboard_sheet_worker(*job, limits); });
    for (auto& t : workers) t.join();

    const size_t sheets = job->urls.size();
    if (!job->errors.empty()) {
        app_log("linkdl: раскадровка — " + std::to_string(job->errors.size()) +
                " листов не скачалось (" + job->errors.front() + ")");
        if (job->errors.size() >= sheets)
            return link_fail(
                job->errors.front().find("403") != std::string::npos ? "gone" : "network",
                job->errors.front());
    }

    const double total = double(out.cols) * double(out.rows) * double(sheets);
    auto clamp_u32 = [](double v) {
        return v >= 4294967295.0 ? std::numeric_limits<uint32_t>::max() : uint32_t(v);
    };
    if (fps > 0) {
        out.interval = 1.0 / fps;
        out.n = duration > 0 ? clamp_u32(std::clamp(std::ceil(duration * fps), 1.0, total))
                             : clamp_u32(total);
    } else {
        out.n = clamp_u32(total);
        out.interval = duration > 0 ? duration / total : 0;
    }
    for (const auto& target : job->targets)
        out.sheets.push_back(fs::exists(target, ec) ? path_to_string(target) : std::string());
    return out;
}

Result<StoryboardSheets> linkdl_storyboard(const std::string& key) {
    link_downloader_state();
    auto reply = [](const LinkResult<StoryboardSheets>& r) -> Result<StoryboardSheets> {
        if (!r) return fail(link_error_reply(r.error()));
        return *r;
    };
    if (!is_probe_key(key)) return reply(link_fail("gone"));
    auto first = fetch_storyboard(key);
    if (first || first.error().kind != "gone") return reply(first);
    // The sheet addresses have expired: probe the link afresh, fetch once more.
    const auto info = read_probe_cache(key);
    if (!info) return reply(first);
    const auto link = cached_probe_link(*info);
    if (!link) return reply(link_fail("gone"));
    std::error_code ec;
    fs::remove(link_cache_file(key), ec);
    if (auto fresh = browser_cookie_profiles(key, *link, std::nullopt); !fresh)
        return reply(std::unexpected(fresh.error()));
    return reply(fetch_storyboard(key));
}

}  // namespace cv::linkdl
