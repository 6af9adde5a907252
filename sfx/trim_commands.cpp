#include "sfx/trim_commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

#include "core/config.h"
#include "core/events.h"
#include "core/folders.h"
#include "core/regular_file.h"
#include "sfx/keys.h"
#include "sfx/walk_audio.h"
#include "sfx/wav.h"

namespace cv::sfx {

namespace fs = std::filesystem;

namespace {

TrimClaims claims_of(const TrimDb& db) {
    TrimClaims claims;
    for (const auto& [key, e] : db.items)
        if (e.out) claims[sfx_path_key(*e.out)] = key;
    return claims;
}

void erase_all(std::vector<std::string>& list, const std::string& value) {
    std::erase(list, value);
}

struct TrimJob {
    std::string source;
    fs::path out;
    std::string key;
};

using Clock = std::chrono::steady_clock;

struct TrimRunState {
    std::vector<TrimJob> jobs;
    std::atomic<uint64_t> next{0};
    std::atomic<uint64_t> done{0};
    std::mutex results_mu;
    std::vector<std::pair<std::string, TrimEntry>> results;
    std::mutex clock_mu;
    Clock::time_point clock;
    std::string folder;
    // Read only while the workers run: fallback names stay clear of copies
    // that other sources own.
    const TrimClaims* claims = nullptr;
};

void emit_trim_progress(const TrimRunState& s, uint64_t done) {
    Json payload = Json::object();
    payload["folder"] = s.folder;
    payload["done"] = done;
    payload["total"] = static_cast<uint64_t>(s.jobs.size());
    emit_event("sfx-trim-progress", payload);
}

void trim_worker_loop(TrimRunState& s) {
    const uint64_t total = s.jobs.size();
    for (;;) {
        const uint64_t i = s.next.fetch_add(1);
        if (i >= total) return;
        const TrimJob& job = s.jobs[i];
        TrimEntry entry = analyze_and_trim_silence(job.source, job.out, s.claims, job.key);
        {
            std::lock_guard g(s.results_mu);
            s.results.emplace_back(job.key, std::move(entry));
        }
        const uint64_t d = s.done.fetch_add(1) + 1;
        std::lock_guard g(s.clock_mu);
        const auto now = Clock::now();
        if (d == total || now - s.clock > std::chrono::milliseconds(120)) {
            s.clock = now;
            emit_trim_progress(s, d);
        }
    }
}

fs::path copy_folder_for(const std::string& source) {
    return trimmed_copy_path(load_config().sfx_paths, fs::path(export_dir()), source);
}

}  // namespace

std::mutex& trim_run_lock() {
    static std::mutex m;
    return m;
}

std::string strip_trailing_separators(std::string text) {
    while (!text.empty() && (text.back() == '/' || text.back() == '\\')) {
        // The root itself, or a drive's root ("C:\"), keeps its separator.
        if (text.size() == 1 || (text.size() == 3 && text[1] == ':')) break;
        text.pop_back();
    }
    return text;
}

Result<SfxTrimResult> trim_sfx_file(const std::string& path) {
    std::lock_guard run(trim_run_lock());
    // Gone and "not a file to read" are told apart: a pipe or a device by a
    // sound's name is there, and is never opened.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail("Файл не найден");
    if (!S_ISREG(st.st_mode)) return fail("not a regular file: " + not_regular_text(st.st_mode));
    const std::string key = sfx_path_key(path);
    TrimDb db = load_trim_db();
    std::optional<TrimEntry> entry;
    if (auto it = db.items.find(key); it != db.items.end() && is_current_entry(it->second, path))
        entry = it->second;
    if (!entry) {
        TrimClaims claims = claims_of(db);
        fs::path out = claim_trim_copy_path(claims, copy_folder_for(path), path, key);
        entry = analyze_and_trim_silence(path, out, &claims, key);
    }
    {
        std::lock_guard store(trim_store_lock());
        TrimDb now = load_trim_db();
        now.items[key] = *entry;
        erase_all(now.off, key);
        bool covered = std::find(now.files.begin(), now.files.end(), key) != now.files.end();
        for (const auto& f : now.folders)
            covered = covered || is_inside_folder(key, sfx_path_key(f));
        if (!covered) now.files.push_back(key);
        auto st = save_trim_db(now);
        if (!st) return fail(std::move(st.error()));
    }
    if (entry->err) return fail("не удалось прочитать звук");
    return trim_result(*entry);
}

Result<SfxTrimFolderResult> trim_sfx_folder(const std::string& folder_text) {
    std::unique_lock run(trim_run_lock(), std::try_to_lock);
    if (!run.owns_lock()) return fail("busy");
    const std::string folder = strip_trailing_separators(folder_text);
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) return fail("Папка не найдена");
    const std::string fk = sfx_path_key(folder);

    TrimClaims claims;
    {
        std::lock_guard store(trim_store_lock());
        TrimDb db = load_trim_db();
        std::erase_if(db.folders, [&](const std::string& f) {
            const std::string k = sfx_path_key(f);
            return k == fk || is_inside_folder(k, fk);
        });
        db.folders.push_back(folder);
        std::erase_if(db.off, [&](const std::string& k) { return is_inside_folder(k, fk); });
        auto st = save_trim_db(db);
        if (!st) return fail(std::move(st.error()));
        claims = claims_of(db);
    }
    const TrimDb known = load_trim_db();

    std::vector<AudioFile> walked;
    walk_audio_files(folder, walked);
    const Config config = load_config();
    const fs::path exports(export_dir());

    TrimRunState state;
    state.folder = folder;
    for (const auto& f : walked) {
        const std::string key = sfx_path_key(f.path);
        auto it = known.items.find(key);
        if (it != known.items.end() && is_current_entry(it->second, f.path)) continue;
        fs::path out = claim_trim_copy_path(
            claims, trimmed_copy_path(config.sfx_paths, exports, f.path), f.path, key);
        state.jobs.push_back({f.path, std::move(out), key});
    }
    state.claims = &claims;
    state.clock = Clock::now();
    emit_trim_progress(state, 0);
    unsigned hw = std::thread::hardware_concurrency();
    const unsigned workers = hw == 0 ? 2 : std::min(hw, 4u);
    {
        std::vector<std::jthread> pool;
        for (unsigned i = 0; i < workers; ++i)
            pool.emplace_back([&state] { trim_worker_loop(state); });
    }

    SfxTrimFolderResult out;
    std::lock_guard store(trim_store_lock());
    TrimDb db = load_trim_db();
    for (auto& [key, entry] : state.results) db.items[key] = std::move(entry);
    auto st = save_trim_db(db);
    if (!st) return fail(std::move(st.error()));
    out.total = walked.size();
    for (const auto& f : walked) {
        auto it = db.items.find(sfx_path_key(f.path));
        if (it == db.items.end()) continue;
        if (it->second.out) {
            ++out.cut;
            out.saved += it->second.lead + it->second.tail;
        } else if (it->second.err) {
            ++out.failed;
        }
    }
    return out;
}

Status sfx_trim_revert(const std::string& folder) {
    std::lock_guard store(trim_store_lock());
    const std::string fk = sfx_path_key(folder);
    TrimDb db = load_trim_db();
    std::erase_if(db.folders, [&](const std::string& f) {
        const std::string k = sfx_path_key(f);
        return k == fk || is_inside_folder(k, fk);
    });
    auto inside = [&](const std::string& k) { return is_inside_folder(k, fk); };
    std::erase_if(db.files, inside);
    std::erase_if(db.off, inside);
    return save_trim_db(db);
}

Status sfx_trim_revert_file(const std::string& path) {
    std::lock_guard store(trim_store_lock());
    const std::string key = sfx_path_key(path);
    TrimDb db = load_trim_db();
    erase_all(db.files, key);
    for (const auto& f : db.folders) {
        if (!is_inside_folder(key, sfx_path_key(f))) continue;
        if (std::find(db.off.begin(), db.off.end(), key) == db.off.end()) db.off.push_back(key);
        break;
    }
    return save_trim_db(db);
}

SfxTrimStatus sfx_trim_status() {
    const TrimDb db = load_trim_db();
    SfxTrimStatus s;
    s.folders = db.folders;
    s.off = db.off;
    s.dir = (fs::path(export_dir()) / kTrimmedFolder).string();
    for (const auto& [key, e] : db.items) {
        if (!e.out) continue;
        std::error_code ec;
        auto size = fs::file_size(*e.out, ec);
        if (!ec) s.bytes += size;
    }
    return s;
}

}  // namespace cv::sfx
