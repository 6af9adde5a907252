#include "cutout/run.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "core/ascii.h"
#include "core/clock.h"
#include "core/events.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/placed_media.h"
#include "core/text.h"
#include "cutout/engine_run.h"
#include "modules/helper.h"

namespace cv::cutout {

namespace {

constexpr uint64_t kMaxSourceBytes = 314'572'800;
constexpr uint64_t kCleanupTrigger = 1'073'741'824;
constexpr uint64_t kCleanupTarget = 805'306'368;

// Job ids with a run under way, each with the lock its runs queue on.
struct JobSlot {
    std::mutex run;
    int users = 0;
};
std::mutex g_jobs_mu;
std::map<std::string, std::shared_ptr<JobSlot>> g_jobs;

class JobHold {
  public:
    explicit JobHold(const std::string& id) : id_(id) {
        {
            std::lock_guard lock(g_jobs_mu);
            auto& slot = g_jobs[id];
            if (!slot) slot = std::make_shared<JobSlot>();
            ++slot->users;
            slot_ = slot;
        }
        slot_->run.lock();
    }
    ~JobHold() {
        slot_->run.unlock();
        std::lock_guard lock(g_jobs_mu);
        if (--slot_->users == 0) g_jobs.erase(id_);
    }
    JobHold(const JobHold&) = delete;
    JobHold& operator=(const JobHold&) = delete;

  private:
    std::string id_;
    std::shared_ptr<JobSlot> slot_;
};

bool job_running(const std::string& name) {
    std::lock_guard lock(g_jobs_mu);
    return g_jobs.contains(name);
}

std::string extension_lower(const std::string& path) {
    std::string name = fs::path(path).filename().string();
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    return ascii_lower(name.substr(dot + 1));
}

Json progress_payload(const std::string& id, double p) {
    Json payload = Json::object();
    payload["id"] = id;
    payload["p"] = std::isfinite(p) ? Json(p) : Json(nullptr);
    return payload;
}

bool non_empty_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && fs::file_size(p, ec) > 0 && !ec;
}

// Renames cut.png and mask.png to their final names and sweeps older results.
Result<Json> finish(Json result, const fs::path& folder, const std::string& id,
                    std::chrono::steady_clock::time_point started) {
    const std::string t = std::to_string(unix_millis());
    for (const char* key : {"cut", "mask"}) {
        fs::path from = folder / (std::string(key) + ".png");
        fs::path to = folder / (std::string(key) + "_" + t + ".png");
        if (!non_empty_file(from)) return fail("unknown");
        std::error_code ec;
        fs::rename(from, to, ec);
        if (ec) return fail("unknown");
        result[key] = path_to_string(to);
    }
    const std::string cut = result["cut"].get<std::string>();
    const std::string mask = result["mask"].get<std::string>();
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!name.starts_with("cut_") && !name.starts_with("mask_")) continue;
        std::string full = path_to_string(it->path());
        if (full == cut || full == mask) continue;
        std::error_code del;
        fs::remove(it->path(), del);
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    app_log("cutout: " + id + " — " + one_decimal(secs) + " с");
    return result;
}

}  // namespace

Status check_cutout_source(const std::string& path) {
    static const char* kTypes[] = {"png", "jpg", "jpeg", "webp", "bmp"};
    std::string ext = extension_lower(path);
    if (std::find(std::begin(kTypes), std::end(kTypes), ext) == std::end(kTypes))
        return fail("read");
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return fail("read");
    auto size = fs::file_size(path, ec);
    if (!ec && size > kMaxSourceBytes) return fail("read");
    return {};
}

Result<Json> run_cutout(const CutoutJob& job) {
    modules::wait_helper_replacement(600);
    const auto started = std::chrono::steady_clock::now();
    Result<Json> outcome = fail("unknown");
    auto on_line = [&](std::string_view line) {
        if (line.size() < 2) return;
        if (line.starts_with("P ")) {
            emit_event("cutout-progress", progress_payload(job.id, progress_value(line.substr(2))));
            return;
        }
        if (line.starts_with("OK ")) {
            auto fields = split(line.substr(3), '\t');
            Json r = Json::object();
            r["id"] = job.id;
            r["src"] = job.source;
            r["cut"] = path_to_string(job.folder / "cut.png");
            r["mask"] = path_to_string(job.folder / "mask.png");
            r["w"] = int_field(fields, 1);
            r["h"] = int_field(fields, 2);
            r["bbox"] = Json::array({int_field(fields, 3), int_field(fields, 4),
                                     int_field(fields, 5), int_field(fields, 6)});
            outcome = std::move(r);
            return;
        }
        if (line.starts_with("ERR ")) {
            std::string_view text = line.substr(4);
            app_log("cutout: " + job.id + " — " + std::string(text));
            std::string code = first_word(text);
            if (code != "memory" && code != "model" && code != "read" && code != "no_background")
                code = "unknown";
            outcome = fail(std::move(code));
        }
    };
    auto run = run_engine_lines(
        job.engine, {job.source, path_to_string(job.folder), "--model", path_to_string(job.model)},
        on_line);
    if (!run.started) return fail("no_engine");
    if (run.timed_out) {
        app_log("cutout: " + job.id + " — движок не ответил вовремя, остановлен");
        return fail("timeout");
    }
    if (!outcome) return outcome;
    return finish(std::move(*outcome), job.folder, job.id, started);
}

Result<Json> cutout_run(const std::string& path) {
    if (auto ok = check_cutout_source(path); !ok) return fail(ok.error());
    auto work = cutout_work_dir("work");
    if (!work) return fail("no_dir");
    auto engine = find_cutout_engine();
    if (!engine) return fail("no_engine");
    // The own engine runs the learned model when it is there; without it,
    // it is handed its own file for one and models the mask itself.
    auto model = cutout_model_path();
    if (!model && engine->builtin) model = engine->program;
    if (!model) return fail("no_model");
    // The result is kept under what made it as well: a model placed since,
    // or another engine, makes a new one.
    std::vector<std::string> makers = {engine->program.string()};
    for (const auto& a : engine->leading) makers.push_back(a);
    makers.push_back(model->string());
    const std::string id = cutout_job_id(path, makers);
    const fs::path folder = *work / id;
    const fs::path info = folder / "info.json";

    // A second run of the same picture waits here and then finds the first
    // one's result; the clean-up leaves the folder alone meanwhile.
    JobHold hold(id);
    if (auto text = read_file(info)) {
        auto cached = json::parse(*text);
        if (cached && json_path_exists(*cached, "cut") && json_path_exists(*cached, "mask"))
            return std::move(*cached);
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(ec.message());

    auto result = run_cutout(CutoutJob{*engine, path, folder, *model, id});
    if (!result) return result;
    (void)write_file_atomic(info, json::dump(*result));
    cutout_work_cleanup_thread(folder);
    return result;
}

void cutout_work_cleanup(const fs::path& keep) {
    auto work = cutout_work_dir("work");
    if (!work) return;
    struct Entry {
        int64_t newest_ns = 0;
        uint64_t size = 0;
        fs::path path;
    };
    std::vector<Entry> entries;
    uint64_t total = 0;
    std::error_code ec;
    for (fs::directory_iterator it(*work, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st {};
        // Links are neither job folders nor followed.
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        Entry e;
        e.path = it->path();
        std::error_code inner;
        for (fs::directory_iterator f(e.path, inner), fend; !inner && f != fend;
             f.increment(inner)) {
            struct stat fst {};
            if (::lstat(f->path().c_str(), &fst) != 0) continue;
            int64_t t =
                static_cast<int64_t>(fst.st_mtim.tv_sec) * 1'000'000'000 + fst.st_mtim.tv_nsec;
            e.newest_ns = std::max(e.newest_ns, t);
            if (S_ISREG(fst.st_mode)) e.size += static_cast<uint64_t>(fst.st_size);
        }
        total += e.size;
        entries.push_back(std::move(e));
    }
    if (total <= kCleanupTrigger) return;
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.newest_ns < b.newest_ns; });
    const int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    const int64_t young_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(engine_time_limit()).count();
    const fs::path keep_norm = keep.lexically_normal();
    const std::set<std::string> placed = placed_media();
    for (const auto& e : entries) {
        if (total <= kCleanupTarget) return;
        if (e.path.lexically_normal() == keep_norm) continue;
        // A cut-out dragged into an editor may be on a timeline.
        if (holds_placed_media(e.path, placed)) continue;
        // A run may still be writing into it.
        if (job_running(e.path.filename().string())) continue;
        if (now_ns - e.newest_ns < young_ns) continue;
        std::error_code del;
        auto removed = fs::remove_all(e.path, del);
        if (!del && removed != static_cast<std::uintmax_t>(-1))
            total = e.size > total ? 0 : total - e.size;
    }
}

void cutout_work_cleanup_thread(const fs::path& keep) {
    try {
        std::thread([keep] {
            install_thread_signal_stack();
            cutout_work_cleanup(keep);
        }).detach();
    } catch (...) {
        // No thread: the next run's pass trims instead.
    }
}

}  // namespace cv::cutout
