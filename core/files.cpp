#include "core/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>

#include "core/log.h"
#include "core/memory.h"
#include "core/regular_file.h"
#include "platform/process.h"

namespace cv {

namespace fs = std::filesystem;

namespace {

std::unexpected<std::string> errno_failure(int e) {
    return fail(platform::os_error_text(e));
}

mode_t mode_of(FileAccess access) {
    return access == FileAccess::owner_only ? 0600 : 0644;
}

// The writes under way, and whether the process is ending (then no write
// starts any more: the thread waits until the process is gone).
struct WriteGate {
    std::mutex mu;
    std::condition_variable cv;
    size_t under_way = 0;
    bool closed = false;
};
WriteGate& write_gate() {
    static auto* gate = new WriteGate;  // used by threads until the very end
    return *gate;
}

class WriteTurn {
  public:
    WriteTurn() {
        auto& g = write_gate();
        std::unique_lock lock(g.mu);
        g.cv.wait(lock, [&] { return !g.closed; });
        ++g.under_way;
    }
    ~WriteTurn() {
        auto& g = write_gate();
        std::lock_guard lock(g.mu);
        --g.under_way;
        g.cv.notify_all();
    }
    WriteTurn(const WriteTurn&) = delete;
    WriteTurn& operator=(const WriteTurn&) = delete;
};

// Creates or empties `path` (or, with O_EXCL | O_NOFOLLOW, only creates it),
// writes everything and flushes it to disk.
Status write_and_sync(const fs::path& path, std::string_view bytes, FileAccess access,
                      int create = O_TRUNC) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | create | O_CLOEXEC, mode_of(access));
    if (fd < 0) return errno_failure(errno);
    // A file this call created goes again when the write fails.
    struct Made {
        const fs::path& path;
        bool keep = false;
        ~Made() {
            if (!keep) ::unlink(path.c_str());
        }
    } made{path, (create & O_EXCL) == 0};
    // An existing file keeps its mode on open: narrow it where secrets go.
    if (access == FileAccess::owner_only) ::fchmod(fd, 0600);
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return errno_failure(e);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) {
        int e = errno;
        ::close(fd);
        return errno_failure(e);
    }
    if (::close(fd) != 0) return errno_failure(errno);
    made.keep = true;
    return {};
}

// The writers of one folder take turns (an flock on the folder itself), so
// two threads or two processes saving the same file never write into one
// "<target>.tmp" at once: each temporary file is one writer's until its
// rename. Where the folder cannot be locked the write goes ahead as before.
class FolderTurn {
  public:
    explicit FolderTurn(const fs::path& target) {
        const fs::path dir = target.parent_path();
        fd_ = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0) return;
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~FolderTurn() {
        if (fd_ >= 0) ::close(fd_);  // ends the turn
    }
    FolderTurn(const FolderTurn&) = delete;
    FolderTurn& operator=(const FolderTurn&) = delete;

  private:
    int fd_ = -1;
};

Status write_through(const fs::path& target, const fs::path& tmp, std::string_view bytes,
                     FileAccess access) {
    WriteTurn write;  // from the temporary file's creation to its rename
    FolderTurn turn(target);
    if (auto w = write_and_sync(tmp, bytes, access); !w) {
        ::unlink(tmp.c_str());
        return w;
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return errno_failure(e);
    }
    return {};
}

fs::path with_suffix(const fs::path& p, std::string_view suffix) {
    fs::path out = p;
    out += std::string(suffix);
    return out;
}

}  // namespace

Result<std::string> read_file(const fs::path& path) {
    struct stat st {};
    auto opened = open_regular(path, st);
    if (!opened) return fail(opened.error());
    const int fd = opened->get();
    std::string out;
    if (st.st_size > 0) {
        out.reserve(static_cast<size_t>(st.st_size));
        advise_huge_pages(out.data(), out.capacity());
    }
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno_failure(errno);
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

Status write_file_atomic(const fs::path& target, std::string_view bytes, FileAccess access) {
    return write_through(target, with_suffix(target, ".tmp"), bytes, access);
}

Status write_file_direct(const fs::path& target, std::string_view bytes, FileAccess access) {
    WriteTurn write;
    return write_and_sync(target, bytes, access);
}

Status write_new_file(const fs::path& target, std::string_view bytes, FileAccess access) {
    WriteTurn write;
    return write_and_sync(target, bytes, access, O_EXCL | O_NOFOLLOW);
}

bool close_file_writes(std::chrono::milliseconds wait) {
    auto& g = write_gate();
    std::unique_lock lock(g.mu);
    g.closed = true;
    return g.cv.wait_for(lock, wait, [&] { return g.under_way == 0; });
}

Result<bool> write_if_changed(const fs::path& target, std::string_view bytes) {
    if (auto old = read_file(target); old && *old == bytes) return false;
    if (auto w =
            write_through(target, with_suffix(target, ".cv_tmp"), bytes, FileAccess::user_default);
        !w)
        return fail(w.error());
    return true;
}

void keep_aside_unreadable(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return;
    auto bad = with_suffix(file, ".bad");
    for (int n = 2;
         n <= kMaxBadCopies && fs::symlink_status(bad, ec).type() != fs::file_type::not_found; ++n)
        bad = with_suffix(file, "." + std::to_string(n) + ".bad");
    if (::rename(file.c_str(), bad.c_str()) == 0)
        app_logf("files: {} не прочитался, сохранён как {}", file.filename().string(),
                 bad.filename().string());
    else
        app_logf("files: {} не прочитался и не отложен: {}", file.filename().string(),
                 platform::os_error_text(errno));
}

}  // namespace cv
