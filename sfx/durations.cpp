#include "sfx/durations.h"

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/config.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/log.h"
#include "media/media.h"
#include "sfx/key_migration.h"
#include "sfx/walk_audio.h"

namespace cv::sfx {

namespace fs = std::filesystem;

namespace {
std::atomic<uint64_t> g_probed{0};

std::mutex& save_lock() {
    static std::mutex m;
    return m;
}
}  // namespace

std::optional<fs::path> sfx_durs_path() {
    auto dir = app_data_dir();
    if (!dir) return std::nullopt;
    return *dir / "sfx_durs.json";
}

DurationsCache sfx_durations_cache() {
    ensure_exact_sound_keys();
    auto path = sfx_durs_path();
    if (!path) return {};
    auto text = read_file(*path);
    if (!text) return {};
    auto cache = json::decode_text<DurationsCache>(*text);
    return cache ? std::move(*cache) : DurationsCache{};
}

void save_durations_cache(const DurationsCache& cache) {
    auto path = sfx_durs_path();
    if (!path) return;
    const std::string text = json::encode(cache);
    std::lock_guard lock(save_lock());
    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    (void)write_file_atomic(*path, text);
}

std::vector<DurationResult> measure_durations(const std::vector<DurationJob>& jobs) {
    std::vector<DurationResult> results;
    if (jobs.empty()) return results;
    results.reserve(jobs.size());
    std::atomic<size_t> next{0};
    std::mutex results_lock;
    auto worker = [&] {
        install_thread_signal_stack();
        for (;;) {
            size_t i = next.fetch_add(1);
            if (i >= jobs.size()) return;
            const auto& job = jobs[i];
            double seconds = media::probe_audio_duration(job.path).value_or(0.0);
            g_probed.fetch_add(1, std::memory_order_relaxed);
            std::lock_guard lock(results_lock);
            results.push_back({job.path, job.key, job.row, job.size, job.mtime, seconds});
        }
    };
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back(worker);
    threads.clear();  // joins
    return results;
}

std::map<std::string, double> scan_sfx_durations(Section section) {
    static std::mutex run_lock;
    std::unique_lock run(run_lock, std::try_to_lock);
    if (!run.owns_lock()) return {};
    auto config = load_config();
    const auto& roots = section == Section::music ? config.music_paths : config.sfx_paths;
    auto cache = sfx_durations_cache();
    std::vector<DurationJob> jobs;
    for (const auto& root : roots) {
        std::error_code ec;
        if (!fs::is_directory(root, ec)) continue;
        std::vector<AudioFile> files;
        walk_audio_files(root, files);
        for (auto& f : files) {
            if (!f.has_meta || f.mtime < 0) continue;
            auto key = sfx_path_key(f.path);
            auto it = cache.find(key);
            const auto mtime = static_cast<uint64_t>(f.mtime);
            if (it != cache.end() && it->second.size == f.size && it->second.mtime == mtime)
                continue;
            jobs.push_back({std::move(f.path), std::move(key), 0, f.size, mtime});
        }
    }
    std::map<std::string, double> reply;
    if (jobs.empty()) return reply;
    for (auto& r : measure_durations(jobs)) {
        cache[r.key] = {r.size, r.mtime, r.seconds};
        if (r.seconds > 0) reply[r.path] = r.seconds;
    }
    save_durations_cache(cache);
    return reply;
}

uint64_t durations_probed() {
    return g_probed.load();
}

}  // namespace cv::sfx
