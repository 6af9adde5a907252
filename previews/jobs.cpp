#include "previews/jobs.h"

#include <mutex>
#include <system_error>

#include "core/events.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/regular_file.h"
#include "footage/cache_files.h"
#include "footage/snapshot.h"
#include "modules/helper.h"
#include "platform/file_attrs.h"
#include "platform/presence.h"
#include "previews/answers.h"
#include "previews/cache.h"
#include "previews/facts.h"
#include "previews/inflight.h"
#include "previews/service.h"

namespace cv::previews {

namespace {

std::mutex g_check_mu;
std::function<bool(const std::string&)> g_local_check;

Json request_for(std::string_view cmd, const std::string& path, const std::string& key,
                 const fs::path& cache_dir) {
    Json r = Json::object();
    r["cmd"] = cmd;
    r["path"] = path_to_text(path);
    r["key"] = key;
    r["out"] = path_to_string(cache_dir);
    return with_clip_facts(std::move(r), path);
}

}  // namespace

bool is_engine_failure(const std::string& error, bool helper_replacing) {
    return error == "not_installed" || error.starts_with("spawn:") ||
           (error == "exited" && helper_replacing);
}

bool readable_locally(const std::string& path) {
    {
        std::lock_guard lock(g_check_mu);
        if (g_local_check) return g_local_check(path);
    }
    auto cloud = platform::is_cloud_placeholder(path);
    return cloud && !*cloud;
}

void set_local_check_for_tests(std::function<bool(const std::string&)> check) {
    std::lock_guard lock(g_check_mu);
    g_local_check = std::move(check);
}

bool run_preview_job(const PreviewJob& job) {
    Result<Json> answer = std::unexpected(std::string("cloud"));
    bool local = readable_locally(job.path);
    auto [cache_dir, before_item] = footage::with_footage([&](FootageStore& s) {
        auto it = s.items.find(job.id);
        return std::pair(s.cache_dir, it == s.items.end() ? FootItem{} : it->second);
    });
    OutputSizes before;
    if (local) {
        before_item.id = job.id;
        before = output_sizes_before(before_item, job.kind, cache_dir);
        answer =
            start_preview_service(request_for(kind_name(job.kind), job.path, job.id, cache_dir),
                                  job.id, kind_limit(job.kind));
    }
    bool engine = !answer && is_engine_failure(answer.error(), modules::helper_replacing().load());
    // Gone, or not readable now (an unplugged drive answers either way).
    const bool absent = !answer && !engine && !open_regular(job.path);

    auto changed = footage::with_footage([&](FootageStore& s) {
        std::vector<FootItem> out;
        s.preview_busy.erase(job.id);
        ++s.prep_done;
        const bool all = s.conf.all;
        if (!engine) {
            if (!answer) {
                app_log("footage: " + std::string(kind_name(job.kind)) + " " + job.path + " — " +
                        answer.error());
                if (job.kind != PreviewKind::basic && !absent)
                    s.failed_jobs.insert({job.id, job.kind});
            }
            auto it = s.items.find(job.id);
            if (it == s.items.end()) {
                s.index_dirty = true;
            } else {
                FootItem& item = it->second;
                if (!answer) {
                    // A file that is away waits for its scan to find it;
                    // only a failure on a file that is there sticks.
                    if (absent)
                        item.err = platform::on_away_drive(job.path) ? footage::kDriveAwayErr
                                                                     : footage::kFileAbsentErr;
                    else if (job.kind == PreviewKind::basic)
                        item.err = answer.error();
                } else {
                    switch (job.kind) {
                        case PreviewKind::basic:
                            apply_preview_media(item, *answer);
                            // An answer that makes neither a proxy nor plays the
                            // original is not asked for again on every pass.
                            if (!item.still && !item.play_original && item.preview.empty())
                                s.failed_jobs.insert({job.id, PreviewKind::basic});
                            break;
                        case PreviewKind::scrub:
                            apply_preview_scrub(item, *answer);
                            break;
                        case PreviewKind::view:
                            apply_view_reply(item, *answer);
                            break;
                        case PreviewKind::loop:
                            item.loop = loop_from_answer(*answer);
                            break;
                    }
                    // An answer that made nothing is not asked for again on
                    // every pass either.
                    bool made = job.kind == PreviewKind::scrub  ? item.scrub.has_value()
                                : job.kind == PreviewKind::view ? !item.view.empty()
                                : job.kind == PreviewKind::loop ? item.loop.has_value()
                                                                : true;
                    if (!made) s.failed_jobs.insert({job.id, job.kind});
                    count_job_output(s, item, job.kind, before);
                }
                s.index_dirty = true;
                out.push_back(item);
            }
        }
        if (!all) {
            auto evicted = enforce_preview_cache_limit(s, {job.id});
            out.insert(out.end(), evicted.begin(), evicted.end());
        }
        return out;
    });
    release_preview_job(job.id, job.kind);
    footage::emit_footage_items(changed);
    footage::publish_footage_progress();
    return engine;
}

std::optional<ThumbJob> take_thumb_job(FootageStore& s) {
    while (!s.thumb_queue.empty()) {
        ThumbJob head = std::move(s.thumb_queue.front());
        s.thumb_queue.pop_front();
        auto poster = footage::poster_path(s.cache_dir, head.id);
        std::error_code ec;
        if (fs::exists(poster, ec)) {
            if (footage::footage_events_ready()) {
                Json p = Json::object();
                p["path"] = path_to_text(head.path);
                p["id"] = head.id;
                p["poster"] = path_to_string(poster);
                p["err"] = "";
                emit_event("footage-thumb", p);
            }
            continue;
        }
        s.current_thumb = head.id;
        return head;
    }
    return std::nullopt;
}

void run_thumb_job(const ThumbJob& job) {
    fs::path cache_dir = footage::with_footage([](FootageStore& s) { return s.cache_dir; });
    fs::path poster_file = footage::poster_path(cache_dir, job.id);
    const uint64_t old_size = file_size_or_zero(poster_file.string());
    std::string err;
    std::string poster;
    std::optional<Json> answer;
    if (!readable_locally(job.path)) {
        err = "cloud";
    } else {
        auto r = start_preview_service(request_for("thumb", job.path, job.id, cache_dir), job.id,
                                       thumb_limit());
        if (!r) {
            err = r.error();
        } else {
            answer = *r;
            auto p = r->find("poster");
            if (p != r->end() && p->is_string() && !p->get<std::string>().empty())
                poster = p->get<std::string>();
            else
                err = "error";
        }
    }
    if (!err.empty() && err != "cloud") app_log("footage: thumb " + job.path + " — " + err);
    auto given = footage::with_footage([&](FootageStore& s) -> std::optional<FootItem> {
        s.current_thumb.reset();
        if (poster.empty()) return std::nullopt;
        uint64_t new_size = file_size_or_zero(poster);
        if (s.cache_bytes < old_size)
            s.cache_bytes = new_size;
        else
            s.cache_bytes = s.cache_bytes - old_size + new_size;
        auto it = s.items.find(job.id);
        if (it == s.items.end() || !it->second.poster.empty()) return std::nullopt;
        it->second.poster = poster;
        s.index_dirty = true;
        return it->second;
    });
    double dur = 0;
    if (answer)
        if (auto d = answer->find("dur"); d != answer->end() && d->is_number())
            dur = d->get<double>();
    if (footage::footage_events_ready()) {
        Json p = Json::object();
        p["path"] = path_to_text(job.path);
        p["id"] = job.id;
        p["poster"] = poster;
        p["err"] = err;
        p["dur"] = dur;
        emit_event("footage-thumb", p);
    }
    if (given) footage::emit_footage_items({*given});
}

}  // namespace cv::previews
