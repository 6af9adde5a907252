#include "emoji/render.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "core/folders.h"
#include "core/log.h"
#include "core/placed_media.h"
#include "core/text.h"
#include "emoji/engine.h"
#include "emoji/web.h"
#include "platform/process.h"

namespace cv::emoji {

Result<RenderPlan> normalise_render(const RenderArgs& a) {
    RenderPlan p;
    p.kind = a.kind.value_or("tgs");
    uint32_t sec = std::min<uint32_t>(a.sec.value_or(0), 60);
    if (p.kind == "tgs") {
        p.size = std::clamp<uint32_t>(a.size, 256, 2048) & ~uint32_t{1};
        p.sec = sec;
        p.ext = "mov";
    } else if (p.kind == "webm") {
        p.sec = sec;
        p.ext = "mov";
    } else if (p.kind == "webp") {
        p.ext = "png";
    } else {
        return fail("bad_name");
    }
    return p;
}

std::string output_stem(std::string_view name, std::string_view fallback) {
    std::u32string kept;
    for (char32_t c : utf8_decode(name)) kept.push_back(is_word_char(c) || c == U'-' ? c : U' ');
    std::u32string joined;
    for (char32_t c : kept) {
        if (is_unicode_space(c)) {
            if (!joined.empty() && joined.back() != U' ') joined.push_back(U' ');
        } else {
            joined.push_back(c);
        }
    }
    if (joined.size() > 60) joined.resize(60);
    while (!joined.empty() && joined.back() == U' ') joined.pop_back();
    std::string out = utf8_encode(joined);
    return out.empty() ? std::string(fallback) : out;
}

std::string extension_of(const std::string& file_name) {
    auto dot = file_name.rfind('.');
    if (dot == std::string::npos || dot == 0) return "";
    return file_name.substr(dot + 1);
}

namespace {

// A finished output: a regular file with bytes in it (a failed or cut-off
// render leaves none or an empty one).
bool is_whole_output(const fs::path& p) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(p, ec))) return false;
    auto bytes = fs::file_size(p, ec);
    return !ec && bytes > 0;
}

}  // namespace

std::optional<fs::path> reuse_output(const fs::path& folder, const std::string& ext,
                                     const fs::path& target) {
    if (is_whole_output(target)) return target;
    std::optional<fs::path> earlier;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end && !earlier;
         it.increment(ec)) {
        const fs::path found = it->path();
        if (found != target && extension_of(path_to_string(found.filename())) == ext &&
            is_whole_output(found))
            earlier = found;
    }
    if (!earlier) return std::nullopt;
    std::error_code rc;
    if (fs::exists(fs::symlink_status(target, rc))) fs::remove(target, rc);  // an empty leftover
    fs::create_hard_link(*earlier, target, rc);
    if (rc) {
        rc.clear();
        fs::copy_file(*earlier, target, fs::copy_options::none, rc);
    }
    if (!rc) return target;
    fs::remove(target, rc);
    return earlier;
}

Result<Json> render_emoji(const RenderArgs& args) {
    auto plan = normalise_render(args);
    if (!plan) return fail(plan.error());
    auto source = fetch_emoji_asset(args.pack, args.id, plan->kind);
    if (!source) return fail(source.error());
    auto root = emoji_work_dir("out");
    if (!root) return fail("no_dir");
    std::string variant_name = plan->kind == "tgs" ? args.id + "_" + std::to_string(plan->size) +
                                                         "_" + std::to_string(plan->sec)
                                                   : args.id + "_n_" + std::to_string(plan->sec);
    fs::path variant = *root / variant_name;
    fs::path target = variant / (output_stem(args.name, "emoji") + "." + plan->ext);
    auto answer = [&](const fs::path& path, bool cached) {
        Json out = Json::object();
        out["path"] = path_to_string(path);
        out["size"] = plan->size;
        out["cached"] = cached;
        return out;
    };

    // Two requests for one variant would render into the same file.
    auto guard = keyed_lock("variant", variant_name);
    std::lock_guard lock(*guard);
    std::error_code ec;
    if (auto reused = reuse_output(variant, plan->ext, target)) return answer(*reused, true);

    auto engine = locate_emoji_engine();
    if (!engine) return fail("no_engine");
    fs::create_directories(variant, ec);
    if (ec) return fail(platform::os_error_text(ec.value()));
    EmojiRun run{source.value(), target, args.id, plan->kind, plan->size, plan->sec};
    auto ran = run_emoji_engine(*engine, run);
    if (!ran) {
        // A failed run must leave nothing a later request would take as cached.
        fs::remove(target, ec);
        return fail(ran.error());
    }
    start_emoji_cache_trim(variant);
    return answer(target, false);
}

namespace {

struct CacheEntry {
    int64_t newest = 0;  // ns since 1970
    uint64_t size = 0;
    fs::path path;
};

int64_t since_1970(fs::file_time_type t) {
    auto sys = fs::file_time_type::clock::to_sys(t);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count();
}

}  // namespace

void trim_output_cache(const fs::path& cache, const fs::path& keep) {
    std::error_code ec;
    fs::directory_iterator top(cache, ec);
    if (ec) return;
    std::vector<CacheEntry> entries;
    uint64_t total = 0;
    for (; top != fs::directory_iterator(); top.increment(ec)) {
        if (ec) return;
        std::error_code kc;
        if (!top->is_directory(kc) || top->is_symlink(kc)) continue;
        CacheEntry e{0, 0, top->path()};
        std::error_code lc;
        for (fs::directory_iterator in(e.path, lc); !lc && in != fs::directory_iterator();
             in.increment(lc)) {
            std::error_code fc;
            auto t = in->last_write_time(fc);
            if (!fc) e.newest = std::max(e.newest, since_1970(t));
            if (in->is_regular_file(fc)) {
                // One clip under two names (hard links) takes its space once.
                auto n = in->file_size(fc);
                auto links = in->hard_link_count(fc);
                if (!fc) e.size += n / std::max<uintmax_t>(links, 1);
            }
        }
        total += e.size;
        entries.push_back(std::move(e));
    }
    if (total <= kTrimHighMark) return;
    // A clip dragged into an editor may be on a timeline: its folder stays.
    const std::set<std::string> placed = placed_media();
    std::sort(entries.begin(), entries.end(), [](const CacheEntry& a, const CacheEntry& b) {
        if (a.newest != b.newest) return a.newest < b.newest;
        if (a.size != b.size) return a.size < b.size;
        return a.path < b.path;
    });
    for (const auto& e : entries) {
        if (total <= kTrimLowMark) return;
        if (e.path == keep || holds_placed_media(e.path, placed)) continue;
        std::error_code rc;
        fs::remove_all(e.path, rc);
        if (!rc) total = e.size > total ? 0 : total - e.size;
    }
}

void emoji_cache_trim_thread(fs::path keep) {
    install_thread_signal_stack();
    if (auto cache = emoji_work_dir("out")) trim_output_cache(*cache, keep);
}

void start_emoji_cache_trim(fs::path keep) {
    std::thread(emoji_cache_trim_thread, std::move(keep)).detach();
}

}  // namespace cv::emoji
