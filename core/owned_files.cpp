#include "core/owned_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "core/folders.h"
#include "core/json.h"
#include "core/log.h"
#include "platform/process.h"

namespace cv {

namespace fs = std::filesystem;

inline auto json_record(OwnedFile*) {
    using namespace json;
    using F = OwnedFile;
    return record<F>("OwnedFile", field("path", &F::path, required), field("dev", &F::dev),
                     field("ino", &F::ino), field("size", &F::size),
                     field("mtime_ns", &F::mtime_ns), field("kept", &F::kept, omit_default));
}

inline auto json_record(OwnedRecord*) {
    using namespace json;
    using R = OwnedRecord;
    return record<R>("OwnedRecord", field("files", &R::files), field("folders", &R::folders));
}

namespace {

std::mutex& owned_record_mutex() {
    static std::mutex m;
    return m;
}

// One reader-and-writer of the record at a time, across threads and across
// processes (the program, its installer and its uninstaller): each load and
// save pair holds an flock on "<record>.lock", so no process saves over an
// entry another added between its load and its save.
class OwnedRecordTurn {
  public:
    OwnedRecordTurn() : lock_(owned_record_mutex()) {
        auto path = owned_record_path();
        if (!path) return;
        std::error_code ec;
        std::filesystem::create_directories(path->parent_path(), ec);
        const std::string lock_path = path->string() + ".lock";
        fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd_ < 0) return;  // no lock to take: the threads still take turns
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~OwnedRecordTurn() {
        if (fd_ >= 0) ::close(fd_);  // ends the turn
    }
    OwnedRecordTurn(const OwnedRecordTurn&) = delete;
    OwnedRecordTurn& operator=(const OwnedRecordTurn&) = delete;

  private:
    std::lock_guard<std::mutex> lock_;
    int fd_ = -1;
};

// The file's identity as the record keeps it; none unless a regular file
// (a link is never followed: the program writes no links).
std::optional<OwnedFile> owned_identity_of(const fs::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    OwnedFile f;
    f.path = file.lexically_normal().string();
    f.dev = uint64_t(st.st_dev);
    f.ino = uint64_t(st.st_ino);
    f.size = uint64_t(st.st_size);
    f.mtime_ns = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return f;
}

bool same_owned_identity(const OwnedFile& a, const OwnedFile& b) {
    return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtime_ns == b.mtime_ns;
}

std::string owned_key_of(const fs::path& p) {
    return p.lexically_normal().string();
}

OwnedRecord load_owned_unlocked() {
    auto path = owned_record_path();
    if (!path) return {};
    auto text = read_file(*path);
    if (!text) return {};
    auto rec = json::decode_text<OwnedRecord>(*text);
    if (!rec) {
        // The record is what the uninstaller goes by: never lose it silently.
        keep_aside_unreadable(*path);
        return {};
    }
    return std::move(*rec);
}

Status save_owned_unlocked(const OwnedRecord& rec) {
    auto path = owned_record_path();
    if (!path) return fail("нет папки данных программы");
    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    return write_file_atomic(*path, json::dump(json::to_json(rec)));
}

std::vector<OwnedFile>::iterator find_owned(OwnedRecord& rec, const std::string& key) {
    return std::find_if(rec.files.begin(), rec.files.end(),
                        [&](const OwnedFile& f) { return f.path == key; });
}

// Recorded and unchanged, under the lock.
bool owns_owned_unlocked(OwnedRecord& rec, const fs::path& file) {
    auto it = find_owned(rec, owned_key_of(file));
    if (it == rec.files.end()) return false;
    auto now = owned_identity_of(file);
    return now && same_owned_identity(*now, *it);
}

Status record_owned_unlocked(OwnedRecord& rec, const fs::path& file,
                             std::optional<OwnedUse> use = std::nullopt) {
    auto id = owned_identity_of(file);
    if (!id) return fail("не файл: " + file.string());
    if (auto it = find_owned(rec, id->path); it != rec.files.end()) {
        id->kept = use ? *use == OwnedUse::kept : it->kept;
        *it = std::move(*id);
    } else {
        id->kept = use == OwnedUse::kept;
        rec.files.push_back(std::move(*id));
    }
    return save_owned_unlocked(rec);
}

bool owned_entry_there(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

std::optional<fs::path> owned_record_path() {
    auto root = studio_data_dir();
    if (!root) return std::nullopt;
    return *root / "owned_files.json";
}

OwnedRecord load_owned_record() {
    OwnedRecordTurn turn;
    return load_owned_unlocked();
}

Status record_owned_file(const fs::path& file, OwnedUse use) {
    OwnedRecordTurn turn;
    auto rec = load_owned_unlocked();
    return record_owned_unlocked(rec, file, use);
}

void record_owned_folder(const fs::path& dir) {
    OwnedRecordTurn turn;
    auto rec = load_owned_unlocked();
    const std::string key = owned_key_of(dir);
    if (std::find(rec.folders.begin(), rec.folders.end(), key) != rec.folders.end()) return;
    rec.folders.push_back(key);
    (void)save_owned_unlocked(rec);
}

Status make_owned_folders(const fs::path& dir) {
    std::vector<fs::path> made;
    for (fs::path p = dir.lexically_normal(); !p.empty() && !owned_entry_there(p);
         p = p.parent_path()) {
        made.push_back(p);
        if (p == p.parent_path()) break;
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
    for (auto it = made.rbegin(); it != made.rend(); ++it) record_owned_folder(*it);
    return {};
}

void forget_owned_file(const fs::path& file) {
    OwnedRecordTurn turn;
    auto rec = load_owned_unlocked();
    auto it = find_owned(rec, owned_key_of(file));
    if (it == rec.files.end()) return;
    rec.files.erase(it);
    (void)save_owned_unlocked(rec);
}

bool owns_file(const fs::path& file) {
    OwnedRecordTurn turn;
    auto rec = load_owned_unlocked();
    return owns_owned_unlocked(rec, file);
}

Result<bool> write_owned_file(const fs::path& target, std::string_view bytes, FileAccess access) {
    OwnedRecordTurn turn;
    auto rec = load_owned_unlocked();
    if (owned_entry_there(target)) {
        if (!owns_owned_unlocked(rec, target))
            return fail(std::string(kNotOwnedText) + target.string());
        if (auto old = read_file(target); old && *old == bytes) return false;
    }
    // The temporary file is a new one of the program's own: a file or a link
    // of that name there is another's, never written through nor removed.
    fs::path tmp;
    for (int n = 1;; ++n) {
        tmp = target.string() + (n == 1 ? ".cv_tmp" : ".cv_tmp" + std::to_string(n));
        if (owned_entry_there(tmp) && n < kMaxOwnedTempNames) continue;
        if (auto w = write_new_file(tmp, bytes, access); !w) return fail(w.error());
        break;
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        const int e = errno;
        ::unlink(tmp.c_str());
        return fail(platform::os_error_text(e));
    }
    if (auto r = record_owned_unlocked(rec, target); !r) return fail(r.error());
    return true;
}

Status remove_owned_file(const fs::path& file) {
    OwnedRecordTurn turn;
    auto rec = load_owned_unlocked();
    auto it = find_owned(rec, owned_key_of(file));
    if (!owned_entry_there(file)) {
        if (it == rec.files.end()) return {};
        rec.files.erase(it);
        return save_owned_unlocked(rec);
    }
    if (!owns_owned_unlocked(rec, file)) return fail(std::string(kNotOwnedText) + file.string());
    if (::unlink(file.c_str()) != 0) return fail(platform::os_error_text(errno));
    rec.files.erase(find_owned(rec, owned_key_of(file)));
    return save_owned_unlocked(rec);
}

Status rename_owned_file(const fs::path& from, const fs::path& to) {
    OwnedRecordTurn turn;
    auto rec = load_owned_unlocked();
    if (!owns_owned_unlocked(rec, from)) return fail(std::string(kNotOwnedText) + from.string());
    // Never over a file that is there: it would be the user's.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
        return fail(platform::os_error_text(errno) + ": " + to.string());
    auto was = find_owned(rec, owned_key_of(from));
    const OwnedUse use = was->kept ? OwnedUse::kept : OwnedUse::installed;
    rec.files.erase(was);
    return record_owned_unlocked(rec, to, use);
}

}  // namespace cv
