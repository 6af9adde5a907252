#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/walk.h"

namespace cv::platform {

namespace {

std::string errno_text(int e) {
    return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")";
}

// Below this depth a folder stays open while its sub-folders are walked, so
// they open relative to it; deeper ones are opened by their whole path, so a
// very deep tree never runs out of descriptors.
constexpr int kKeepOpenDepth = 64;
constexpr unsigned kStatMask = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_BTIME;

EntryType type_of_mode(unsigned mode) {
    if (S_ISREG(mode)) return EntryType::file;
    if (S_ISDIR(mode)) return EntryType::directory;
    if (S_ISLNK(mode)) return EntryType::symlink;
    return EntryType::other;
}

EntryType type_of_dirent(unsigned char d_type) {
    switch (d_type) {
        case DT_REG:
            return EntryType::file;
        case DT_DIR:
            return EntryType::directory;
        case DT_LNK:
            return EntryType::symlink;
        default:
            return EntryType::other;
    }
}

struct Item {
    uint32_t name_off;
    uint32_t name_len;
    unsigned char d_type;
};

struct Subfolder {
    uint32_t item;
    bool through_link;
};

// The reusable lists of one depth; a deque so deeper levels never move them.
struct Level {
    std::string names;
    std::vector<Item> items;
    std::vector<Subfolder> subfolders;
};

class Walker {
  public:
    Walker(const WalkOptions& options, const std::function<Visit(const WalkEntry&)>& visit)
        : opt_(options), visit_(visit), buffer_(64 * 1024) {}

    Result<WalkSummary> run(const std::filesystem::path& root) {
        path_ = root.string();
        while (path_.size() > 1 && path_.back() == '/') path_.pop_back();
        int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return fail(errno_text(errno));
        if (path_ != "/") path_ += '/';
        root_len_ = path_.size();
        if (opt_.symlinks == Symlinks::follow) remember_folder(fd);
        // An unreadable root is an error, not an empty tree.
        if (!folder(fd, 0)) return fail(errno_text(errno));
        return summary_;
    }

  private:
    // True when the folder could be listed. Takes over `fd`.
    bool folder(int fd, int depth) {
        if (levels_.size() <= static_cast<size_t>(depth)) levels_.emplace_back();
        Level& level = levels_[static_cast<size_t>(depth)];
        if (!list(fd, level)) return false;
        const size_t folder_len = path_.size();

        for (uint32_t i = 0; i < level.items.size() && !done_; ++i) {
            if (opt_.stop && opt_.stop->load(std::memory_order_relaxed)) {
                summary_.stopped = done_ = true;
                break;
            }
            const Item& item = level.items[i];
            const char* name = level.names.data() + item.name_off;
            WalkEntry e;
            if (!describe(fd, name, item.d_type, e)) continue;
            path_.resize(folder_len);
            path_.append(name, item.name_len);
            e.path = path_;
            e.relative = std::string_view(path_).substr(root_len_);
            e.name = std::string_view(path_).substr(folder_len);
            e.depth = depth;
            Visit v = visit_(e);
            ++summary_.entries;
            if (v == Visit::stop) {
                summary_.stopped = done_ = true;
            } else if (summary_.entries >= opt_.max_entries) {
                summary_.truncated = done_ = true;
            } else if (e.type == EntryType::directory && v != Visit::skip_children &&
                       depth < opt_.max_depth) {
                level.subfolders.push_back({i, e.through_link});
            }
        }

        int parent = fd;
        if (depth >= kKeepOpenDepth) {
            ::close(fd);
            parent = -1;
        }
        for (size_t s = 0; s < level.subfolders.size() && !done_; ++s) {
            const Item& item = level.items[level.subfolders[s].item];
            path_.resize(folder_len);
            path_.append(level.names, item.name_off, item.name_len);
            int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
            if (!level.subfolders[s].through_link) flags |= O_NOFOLLOW;
            int child = parent >= 0 ? ::openat(parent, level.names.data() + item.name_off, flags)
                                    : ::open(path_.c_str(), flags);
            if (child >= 0 && opt_.symlinks == Symlinks::follow && !remember_folder(child)) {
                ::close(child);  // reached before: walked once
                continue;
            }
            if (child >= 0) {
                path_ += '/';
                if (folder(child, depth + 1)) continue;
                path_.pop_back();
            }
            unreadable(errno);
        }
        path_.resize(folder_len);
        level.names.clear();
        level.items.clear();
        level.subfolders.clear();
        if (parent >= 0) ::close(parent);
        return true;
    }

    // Reads the whole listing of `fd` into `level`; false (errno set, fd
    // closed) when it cannot be read.
    bool list(int fd, Level& level) {
        for (;;) {
            ssize_t n = ::getdents64(fd, buffer_.data(), buffer_.size());
            if (n == 0) return true;
            if (n < 0) {
                if (errno == EINTR) continue;
                int e = errno;
                ::close(fd);
                level.names.clear();
                level.items.clear();
                errno = e;
                return false;
            }
            for (ssize_t off = 0; off < n;) {
                auto* d = reinterpret_cast<dirent64*>(buffer_.data() + off);
                off += d->d_reclen;
                const char* name = d->d_name;
                if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
                size_t len = std::strlen(name);
                level.items.push_back({static_cast<uint32_t>(level.names.size()),
                                       static_cast<uint32_t>(len), d->d_type});
                level.names.append(name, len + 1);  // kept NUL-terminated for openat
            }
        }
    }

    // Kind, and size and time when asked, of one listed name; false when it
    // is not to be reported (a skipped link, or gone since the listing).
    bool describe(int fd, const char* name, unsigned char d_type, WalkEntry& e) {
        const bool want_stat = opt_.detail == WalkDetail::size_and_time;
        const bool link = d_type == DT_LNK;
        if (link && opt_.symlinks == Symlinks::skip) return false;
        e.type = type_of_dirent(d_type);

        struct statx st {};
        if (link && opt_.symlinks == Symlinks::follow) {
            if (::statx(fd, name, AT_NO_AUTOMOUNT, kStatMask, &st) == 0) {
                e.through_link = true;
                fill(st, e, want_stat);
                return true;
            }
            // A link to nothing: reported as the link itself, unless gone.
            if (::statx(fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kStatMask, &st) != 0)
                return errno != ENOENT;
            fill(st, e, want_stat);
            return true;
        }
        if (d_type != DT_UNKNOWN && !want_stat) return true;

        if (::statx(fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kStatMask, &st) != 0) {
            // Gone since the listing: not reported. Not allowed to look
            // (a folder readable but not searchable): reported as listed.
            return errno != ENOENT && d_type != DT_UNKNOWN;
        }
        fill(st, e, want_stat);
        if (d_type == DT_UNKNOWN && e.type == EntryType::symlink) {
            if (opt_.symlinks == Symlinks::skip) return false;
            if (opt_.symlinks == Symlinks::follow) {
                struct statx target {};
                if (::statx(fd, name, AT_NO_AUTOMOUNT, kStatMask, &target) == 0) {
                    e.through_link = true;
                    fill(target, e, want_stat);
                }
            }
        }
        return true;
    }

    static void fill(const struct statx& st, WalkEntry& e, bool with_size_and_time) {
        e.type = type_of_mode(st.stx_mode);
        if (!with_size_and_time) return;
        e.size = st.stx_size;
        e.mtime_sec = st.stx_mtime.tv_sec;
        e.mtime_nsec = st.stx_mtime.tv_nsec;
        e.btime_sec = (st.stx_mask & STATX_BTIME) ? st.stx_btime.tv_sec : 0;
    }

    // Follow mode: false when this folder was walked before.
    bool remember_folder(int fd) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return true;
        return seen_.emplace(st.st_dev, st.st_ino).second;
    }

    void unreadable(int error) {
        ++summary_.unreadable;
        if (opt_.on_unreadable) opt_.on_unreadable(path_, error);
    }

    const WalkOptions& opt_;
    const std::function<Visit(const WalkEntry&)>& visit_;
    std::vector<char> buffer_;
    std::deque<Level> levels_;
    std::set<std::pair<dev_t, ino_t>> seen_;
    std::string path_;
    size_t root_len_ = 0;
    WalkSummary summary_;
    bool done_ = false;
};

}  // namespace

Result<WalkSummary> walk_tree(const std::filesystem::path& root, const WalkOptions& options,
                              const std::function<Visit(const WalkEntry&)>& visit) {
    return Walker(options, visit).run(root);
}

uint64_t tree_size(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    if (S_ISREG(st.st_mode)) return static_cast<uint64_t>(st.st_size);
    if (!S_ISDIR(st.st_mode)) return 0;
    uint64_t total = 0;
    WalkOptions options;
    options.detail = WalkDetail::size_and_time;
    (void)walk_tree(path, options, [&](const WalkEntry& e) {
        if (e.type == EntryType::file) total += e.size;
        return Visit::next;
    });
    return total;
}

}  // namespace cv::platform
