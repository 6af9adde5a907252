#include "sfx/trims.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <system_error>

#include "core/files.h"
#include "core/folders.h"
#include "core/held_file.h"
#include "core/text.h"
#include "sfx/key_migration.h"
#include "sfx/keys.h"

namespace cv::sfx {

namespace fs = std::filesystem;

namespace {

struct TrimFile {
    std::vector<PathBytes> folders;
    Json items;
    std::vector<std::string> files;
    std::vector<std::string> off;
};
inline auto json_record(TrimFile*) {
    using namespace json;
    return record<TrimFile>("TrimDb", ArrayForm::refused, field("folders", &TrimFile::folders),
                            field("items", &TrimFile::items), field("files", &TrimFile::files),
                            field("off", &TrimFile::off));
}

std::string drop_trailing_separators(std::string s) {
    while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.pop_back();
    return s;
}

}  // namespace

SfxTrimResult trim_result(const TrimEntry& e) {
    return {e.out, e.lead, e.tail, e.dur};
}

std::optional<fs::path> sfx_trims_path() {
    auto dir = app_data_dir();
    if (!dir) return std::nullopt;
    return *dir / "sfx_trims.json";
}

std::mutex& trim_store_lock() {
    static std::mutex m;
    return m;
}

namespace {

TrimDb decoded_trims(const std::optional<std::string>& text) {
    TrimDb db;
    if (!text) return db;
    auto file = is_valid_utf8(*text) && !text->empty() ? json::decode_text<TrimFile>(*text)
                                                       : Result<TrimFile>(fail("unreadable"));
    if (!file || !(file->items.is_null() || file->items.is_object())) {
        db.damaged = true;
        return db;
    }
    db.folders = std::move(file->folders);
    db.files = std::move(file->files);
    db.off = std::move(file->off);
    if (file->items.is_object()) {
        for (const auto& [key, value] : file->items.items()) {
            auto entry = json::decode<TrimEntry>(value);
            if (entry)
                db.items[key] = std::move(*entry);
            else
                db.damaged = true;
        }
    }
    return db;
}

// The store as last read or written: a call costs no parse while the file is
// unchanged. Its own lock, as readers do not all hold trim_store_lock().
struct HeldTrims {
    std::mutex mu;
    HeldFile<TrimDb> file;
};
HeldTrims& held_trims() {
    static auto* h = new HeldTrims;  // read by threads until the process ends
    return *h;
}

}  // namespace

TrimDb load_trim_db() {
    ensure_exact_sound_keys();
    auto path = sfx_trims_path();
    if (!path) return {};
    std::lock_guard lock(held_trims().mu);
    return held_trims().file.read(*path, decoded_trims);
}

Status save_trim_db(const TrimDb& db) {
    auto path = sfx_trims_path();
    if (!path) return fail("Нет папки данных");
    if (db.damaged) keep_aside_unreadable(*path);
    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    std::string text = json::encode(db);
    std::lock_guard lock(held_trims().mu);
    if (auto written = write_file_atomic(*path, text); !written) {
        held_trims().file.forget();
        return written;
    }
    TrimDb kept = db;
    kept.damaged = false;
    held_trims().file.wrote(*path, std::move(text), std::move(kept));
    return {};
}

bool is_current_entry(const TrimEntry& e, const fs::path& source) {
    auto id = file_mtime_secs(source);
    if (!id || id->size != e.size || id->mtime != e.mtime) return false;
    if (!e.out) return true;
    struct stat st {};
    return ::stat(e.out->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<SfxTrimResult> trim_in_use(const TrimDb& db,
                                         const std::vector<std::string>& folder_keys,
                                         const std::string& key, const fs::path& source) {
    auto has = [&](const std::vector<std::string>& list) {
        return std::find(list.begin(), list.end(), key) != list.end();
    };
    bool in_use = false;
    if (has(db.off))
        in_use = false;
    else if (has(db.files))
        in_use = true;
    else
        in_use = std::any_of(folder_keys.begin(), folder_keys.end(),
                             [&](const std::string& f) { return is_inside_folder(key, f); });
    if (!in_use) return std::nullopt;
    auto it = db.items.find(key);
    if (it == db.items.end() || !is_current_entry(it->second, source)) return std::nullopt;
    return trim_result(it->second);
}

fs::path trimmed_copy_path(const std::vector<std::string>& roots, const fs::path& export_dir,
                           const std::string& source) {
    const fs::path base = export_dir / kTrimmedFolder;
    const std::string key = sfx_path_key(source);
    const std::string* best = nullptr;
    std::string best_stripped;
    for (const auto& r : roots) {
        std::string stripped = drop_trailing_separators(r);
        if (!is_inside_folder(key, sfx_path_key(stripped))) continue;
        if (!best || stripped.size() >= best_stripped.size()) {
            best = &r;
            best_stripped = stripped;
        }
    }
    const std::string parent = fs::path(source).parent_path().string();
    if (!best) {
        auto name = fs::path(parent).filename().string();
        return base / (name.empty() ? "Звуки" : name);
    }
    auto name = fs::path(best_stripped).filename().string();
    fs::path out = base / (name.empty() ? "Звуки" : name);
    std::string rest;
    size_t at = best_stripped.size();
    // A cut inside a multi-byte character leaves nothing.
    if (at <= parent.size() &&
        (at == parent.size() || (static_cast<unsigned char>(parent[at]) & 0xC0) != 0x80))
        rest = parent.substr(at);
    size_t start = 0;
    while (start < rest.size()) {
        auto end = rest.find_first_of("/\\", start);
        if (end == std::string::npos) end = rest.size();
        if (end > start) out /= rest.substr(start, end - start);
        start = end + 1;
    }
    return out;
}

bool trim_name_free(const TrimClaims& claims, const fs::path& candidate,
                    const std::string& source_key) {
    auto it = claims.find(sfx_path_key(candidate.string()));
    if (it != claims.end()) return it->second == source_key;
    // A file nobody's copy: the user's own, never written over.
    // Only a name that is surely free: "can't tell" is not "nothing there".
    std::error_code ec;
    return fs::symlink_status(candidate, ec).type() == fs::file_type::not_found;
}

fs::path claim_trim_copy_path(TrimClaims& claims, const fs::path& folder, const std::string& source,
                              const std::string& source_key) {
    const std::string stem = file_stem(fs::path(source).filename().string());
    for (uint64_t n = 1;; ++n) {
        fs::path candidate =
            folder / (n == 1 ? stem + ".wav" : stem + " (" + std::to_string(n) + ").wav");
        std::string c = sfx_path_key(candidate.string());
        if (c == source_key) continue;
        if (!trim_name_free(claims, candidate, source_key)) continue;
        claims[c] = source_key;
        return candidate;
    }
}

}  // namespace cv::sfx
