#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/system_info.h"
#include "platform/walk.h"

namespace cv::platform {

namespace {

std::string walk_errno_text(int e) {
    return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")";
}

// Below this depth a folder stays open while its sub-folders are walked, so
// they open relative to it; deeper ones are opened by their whole path, so a
// very deep tree never runs out of descriptors.
constexpr int kKeepOpenDepth = 64;
constexpr unsigned kStatMask = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_BTIME;
// A walk that asks for size and time and has reported this many entries is
// large: helpers then list and stat the next folders while the caller hears
// of the current one. Small walks (a folder peek) never start a thread.
constexpr uint64_t kHelpAfter = 2000;
// Folders of one level read ahead of the one being reported.
constexpr size_t kReadAhead = 8;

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

// What describe() found of one entry.
struct Info {
    bool report = false;  // false: a skipped link, or gone since the listing
    EntryType type = EntryType::other;
    bool through_link = false;
    uint64_t size = 0;
    int64_t mtime_sec = 0;
    uint32_t mtime_nsec = 0;
    int64_t btime_sec = 0;
    // The stat call failed other than "gone": the folder's entries can't be
    // looked at (listed without search permission, a failing disk).
    int error = 0;
};

// A folder's names, and the description of each when read ahead.
struct Listing {
    std::string names;
    std::vector<Item> items;
    std::vector<Info> infos;  // empty: described while reported
    void clear() {
        names.clear();
        items.clear();
        infos.clear();
    }
};

// Reads the whole listing of `fd`; false (errno set, fd closed) when it
// cannot be read.
bool list(int fd, Listing& out, std::vector<char>& buffer) {
    for (;;) {
        ssize_t n = ::getdents64(fd, buffer.data(), buffer.size());
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            out.clear();
            errno = e;
            return false;
        }
        for (ssize_t off = 0; off < n;) {
            auto* d = reinterpret_cast<dirent64*>(buffer.data() + off);
            off += d->d_reclen;
            const char* name = d->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            size_t len = std::strlen(name);
            out.items.push_back(
                {static_cast<uint32_t>(out.names.size()), static_cast<uint32_t>(len), d->d_type});
            out.names.append(name, len + 1);  // kept NUL-terminated for openat
        }
    }
}

void fill(const struct statx& st, Info& info, bool with_size_and_time) {
    info.type = type_of_mode(st.stx_mode);
    if (!with_size_and_time) return;
    info.size = st.stx_size;
    info.mtime_sec = st.stx_mtime.tv_sec;
    info.mtime_nsec = st.stx_mtime.tv_nsec;
    info.btime_sec = (st.stx_mask & STATX_BTIME) ? st.stx_btime.tv_sec : 0;
}

// Kind, and size and time when asked, of one listed name. Reads only its
// arguments, so helpers may call it for the folders they read ahead.
Info describe(int fd, const char* name, size_t name_len, unsigned char d_type,
              const WalkOptions& opt) {
    Info info;
    const bool sized = opt.detail == WalkDetail::size_and_time;
    // Size and time for an entry of this kind: files only as the caller says.
    auto wanted = [&](EntryType type) {
        return sized && (type != EntryType::file || !opt.file_detail ||
                         opt.file_detail(std::string_view(name, name_len)));
    };
    const bool link = d_type == DT_LNK;
    if (link && opt.symlinks == Symlinks::skip) return info;
    info.type = type_of_dirent(d_type);

    struct statx st {};
    if (link && opt.symlinks == Symlinks::follow) {
        if (::statx(fd, name, AT_NO_AUTOMOUNT, kStatMask, &st) == 0) {
            info.through_link = true;
            fill(st, info, wanted(type_of_mode(st.stx_mode)));
            info.report = true;
            return info;
        }
        // A link to nothing: reported as the link itself, unless gone.
        if (::statx(fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kStatMask, &st) != 0) {
            info.report = errno != ENOENT;
            if (errno != ENOENT) info.error = errno;
            return info;
        }
        fill(st, info, sized);
        info.report = true;
        return info;
    }
    if (d_type != DT_UNKNOWN && !wanted(info.type)) {
        info.report = true;
        return info;
    }

    if (::statx(fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kStatMask, &st) != 0) {
        // Gone since the listing: not reported. Not allowed to look
        // (a folder readable but not searchable): reported as listed, and
        // the folder can't be looked into.
        info.report = errno != ENOENT && d_type != DT_UNKNOWN;
        if (errno != ENOENT) info.error = errno;
        return info;
    }
    // A kind the listing gave was asked for above; else it is known now.
    fill(st, info, d_type != DT_UNKNOWN || wanted(type_of_mode(st.stx_mode)));
    info.report = true;
    if (d_type == DT_UNKNOWN && info.type == EntryType::symlink) {
        if (opt.symlinks == Symlinks::skip) {
            info.report = false;
        } else if (opt.symlinks == Symlinks::follow) {
            struct statx target {};
            if (::statx(fd, name, AT_NO_AUTOMOUNT, kStatMask, &target) == 0) {
                info.through_link = true;
                fill(target, info, wanted(type_of_mode(target.stx_mode)));
            }
        }
    }
    return info;
}

// One sub-folder read ahead: opened below its open parent, listed and
// described, by a helper or by the walk itself when no helper took it yet.
struct ReadAhead {
    enum class State { queued, running, done } state = State::queued;
    int parent = -1;
    const char* name = nullptr;  // in the parent level's names
    int flags = 0;
    int fd = -1;  // the open folder, else -1 with `error`
    int error = 0;
    Listing listing;

    void run(const WalkOptions& opt, std::vector<char>& buffer) {
        fd = ::openat(parent, name, flags);
        if (fd < 0) {
            error = errno;
            return;
        }
        if (!list(fd, listing, buffer)) {
            error = errno;
            fd = -1;
            return;
        }
        listing.infos.reserve(listing.items.size());
        for (const Item& item : listing.items)
            listing.infos.push_back(describe(fd, listing.names.data() + item.name_off,
                                             item.name_len, item.d_type, opt));
    }
};

// The helper threads of one large walk. They touch nothing but the folders
// they are handed (no recursion, no callbacks), and end with the walk.
class Helpers {
  public:
    explicit Helpers(const WalkOptions& opt) : opt_(opt) {
        const unsigned cores = usable_cores();
        unsigned n = std::min(3u, cores - 1);
        for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { work(); });
    }
    ~Helpers() {
        {
            std::lock_guard lock(mu_);
            quit_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }
    bool any() const { return !threads_.empty(); }

    void add(ReadAhead* job) {
        {
            std::lock_guard lock(mu_);
            queue_.push_back(job);
        }
        wake_.notify_one();
    }

    // The job done: run here when no helper has started it, else waited for.
    void finish(ReadAhead* job, std::vector<char>& buffer) {
        std::unique_lock lock(mu_);
        if (job->state == ReadAhead::State::queued) {
            queue_.erase(std::find(queue_.begin(), queue_.end(), job));
            job->state = ReadAhead::State::running;
            lock.unlock();
            job->run(opt_, buffer);
            lock.lock();
            job->state = ReadAhead::State::done;
            return;
        }
        done_.wait(lock, [&] { return job->state == ReadAhead::State::done; });
    }

    // A job the walk no longer wants: out of the queue, or waited for.
    void drop(ReadAhead* job) {
        std::unique_lock lock(mu_);
        if (job->state == ReadAhead::State::queued) {
            queue_.erase(std::find(queue_.begin(), queue_.end(), job));
            job->state = ReadAhead::State::done;
            return;
        }
        done_.wait(lock, [&] { return job->state == ReadAhead::State::done; });
    }

  private:
    void work() {
        std::vector<char> buffer(64 * 1024);
        std::unique_lock lock(mu_);
        for (;;) {
            wake_.wait(lock, [&] { return quit_ || !queue_.empty(); });
            if (quit_) return;
            ReadAhead* job = queue_.front();
            queue_.pop_front();
            job->state = ReadAhead::State::running;
            lock.unlock();
            job->run(opt_, buffer);
            lock.lock();
            job->state = ReadAhead::State::done;
            done_.notify_all();
        }
    }

    const WalkOptions& opt_;
    std::mutex mu_;
    std::condition_variable wake_, done_;
    std::deque<ReadAhead*> queue_;
    std::vector<std::thread> threads_;
    bool quit_ = false;
};

struct Subfolder {
    uint32_t item;
    bool through_link;
};

// The reusable lists of one depth; a deque so deeper levels never move them.
struct Level {
    Listing listing;
    std::vector<Subfolder> subfolders;
    std::vector<std::unique_ptr<ReadAhead>> ahead;  // per sub-folder, once asked for
};

class Walker {
  public:
    Walker(const WalkOptions& options, const std::function<Visit(const WalkEntry&)>& visit)
        : opt_(options), visit_(visit), buffer_(64 * 1024) {}

    Result<WalkSummary> run(const std::filesystem::path& root) {
        path_ = root.string();
        while (path_.size() > 1 && path_.back() == '/') path_.pop_back();
        int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return fail(walk_errno_text(errno));
        if (path_ != "/") path_ += '/';
        root_len_ = path_.size();
        if (opt_.symlinks == Symlinks::follow) remember_folder(fd);
        // An unreadable root is an error, not an empty tree.
        if (!folder(fd, 0, nullptr)) return fail(walk_errno_text(errno));
        return summary_;
    }

  private:
    // True when the folder could be listed. Takes over `fd`; `ahead`, when
    // given, holds its listing read ahead.
    bool folder(int fd, int depth, Listing* ahead) {
        if (levels_.size() <= static_cast<size_t>(depth)) levels_.emplace_back();
        Level& level = levels_[static_cast<size_t>(depth)];
        if (ahead)
            std::swap(level.listing, *ahead);
        else if (!list(fd, level.listing, buffer_))
            return false;
        const size_t folder_len = path_.size();
        const Listing& names = level.listing;
        const bool described = !names.infos.empty();
        int look_error = 0;  // an entry could not be looked at

        for (uint32_t i = 0; i < names.items.size() && !done_; ++i) {
            if (opt_.stop && opt_.stop->load(std::memory_order_relaxed)) {
                summary_.stopped = done_ = true;
                break;
            }
            const Item& item = names.items[i];
            const char* name = names.names.data() + item.name_off;
            const Info info =
                described ? names.infos[i] : describe(fd, name, item.name_len, item.d_type, opt_);
            if (info.error && !look_error) look_error = info.error;
            if (!info.report) continue;
            WalkEntry e;
            e.type = info.type;
            e.through_link = info.through_link;
            e.size = info.size;
            e.mtime_sec = info.mtime_sec;
            e.mtime_nsec = info.mtime_nsec;
            e.btime_sec = info.btime_sec;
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

        if (look_error) {
            // Listed, but what it holds is unknown: counted as unreadable, as
            // a folder that can't be listed, so callers keep what was there.
            path_.resize(folder_len);
            if (folder_len > 1) path_.pop_back();  // the root "/" stays
            unreadable(look_error);
            if (folder_len > 1) path_ += '/';
        }

        int parent = fd;
        if (depth >= kKeepOpenDepth) {
            ::close(fd);
            parent = -1;
        }
        const bool read_ahead = parent >= 0 && start_helpers();
        for (size_t s = 0; s < level.subfolders.size() && !done_; ++s) {
            const Item& item = level.listing.items[level.subfolders[s].item];
            path_.resize(folder_len);
            path_.append(level.listing.names, item.name_off, item.name_len);
            int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
            if (!level.subfolders[s].through_link) flags |= O_NOFOLLOW;
            int child = -1;
            ReadAhead* got = nullptr;
            if (read_ahead) {
                for (size_t a = level.ahead.size();
                     a < level.subfolders.size() && a <= s + kReadAhead; ++a)
                    level.ahead.push_back(ask_ahead(parent, level, a));
                got = level.ahead[s].get();
                helpers_->finish(got, buffer_);
                child = got->fd;
                got->fd = -1;
                errno = got->error;
            } else {
                child = parent >= 0
                            ? ::openat(parent, level.listing.names.data() + item.name_off, flags)
                            : ::open(path_.c_str(), flags);
            }
            if (child >= 0 && opt_.symlinks == Symlinks::follow && !remember_folder(child)) {
                ::close(child);  // reached before: walked once
                continue;
            }
            if (child >= 0) {
                path_ += '/';
                if (folder(child, depth + 1, got ? &got->listing : nullptr)) continue;
                path_.pop_back();
            }
            unreadable(errno);
        }
        // Folders read ahead that the walk did not get to (it stopped).
        for (auto& job : level.ahead) {
            helpers_->drop(job.get());
            if (job->fd >= 0) ::close(job->fd);
        }
        level.ahead.clear();
        path_.resize(folder_len);
        level.listing.clear();
        level.subfolders.clear();
        if (parent >= 0) ::close(parent);
        return true;
    }

    std::unique_ptr<ReadAhead> ask_ahead(int parent, const Level& level, size_t s) {
        auto job = std::make_unique<ReadAhead>();
        const Item& item = level.listing.items[level.subfolders[s].item];
        job->parent = parent;
        job->name = level.listing.names.data() + item.name_off;
        job->flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
        if (!level.subfolders[s].through_link) job->flags |= O_NOFOLLOW;
        helpers_->add(job.get());
        return job;
    }

    // Helpers for a large walk that wants size and time; false while small.
    bool start_helpers() {
        if (helpers_) return helpers_->any();
        if (opt_.detail != WalkDetail::size_and_time || summary_.entries < kHelpAfter) return false;
        helpers_ = std::make_unique<Helpers>(opt_);
        return helpers_->any();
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
    std::unique_ptr<Helpers> helpers_;  // last: ends before the levels it reads into
};

// ---- walk_folders -----------------------------------------------------------

// An open folder shared by the sub-folders still to be opened below it.
struct SharedFd {
    int fd = -1;
    explicit SharedFd(int f) : fd(f) {}
    SharedFd(const SharedFd&) = delete;
    SharedFd& operator=(const SharedFd&) = delete;
    ~SharedFd() {
        if (fd >= 0) ::close(fd);
    }
};

struct FolderNode {
    // Where it is: opened below its open parent, else by its whole path.
    std::shared_ptr<SharedFd> parent;
    std::string name;
    std::string path;  // without a trailing "/" (the root "/" stays "/")
    int depth = 0;     // of its entries
    int flags = 0;
    std::vector<uint32_t> order;  // its place in walk order: the indexes down to it

    enum class State { queued, running, done } state = State::queued;
    int error = 0;       // the folder could not be opened or listed
    int look_error = 0;  // listed, but its entries could not be looked at
    uint64_t reported = 0;
    std::unique_ptr<FolderResult> result;
    std::vector<std::unique_ptr<FolderNode>> children;  // the sub-folders to walk, in order
};

struct ByWalkOrder {
    bool operator()(const FolderNode* a, const FolderNode* b) const { return a->order < b->order; }
};

class ParallelWalk {
  public:
    ParallelWalk(const WalkOptions& opt, const FolderTake& take, const FolderKeep& keep)
        : opt_(opt), take_(take), keep_(keep) {}

    ~ParallelWalk() { halt(); }

    Result<WalkSummary> run(const std::filesystem::path& root) {
        FolderNode top;
        top.path = root.string();
        while (top.path.size() > 1 && top.path.back() == '/') top.path.pop_back();
        root_len_ = top.path == "/" ? 1 : top.path.size() + 1;
        top.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
        std::vector<char> buffer(64 * 1024);
        build(top, buffer);
        if (top.error) return fail(walk_errno_text(top.error));
        (void)consume(top, buffer);
        halt();  // before the folders it may be building go
        return summary_;
    }

  private:
    // Opens, lists and describes a folder and hands it to `take`; no lock held.
    void build(FolderNode& n, std::vector<char>& buffer) {
        int fd = n.parent ? ::openat(n.parent->fd, n.name.c_str(), n.flags)
                          : ::open(n.path.c_str(), n.flags);
        n.parent.reset();
        if (fd < 0) {
            n.error = errno;
            return;
        }
        Listing listing;
        if (!list(fd, listing, buffer)) {
            n.error = errno ? errno : EIO;
            return;
        }
        const std::string prefix = n.path == "/" ? "/" : n.path + "/";
        std::vector<Info> infos;
        infos.reserve(listing.items.size());
        size_t bytes = 0;
        for (const Item& item : listing.items) {
            infos.push_back(describe(fd, listing.names.data() + item.name_off, item.name_len,
                                     item.d_type, opt_));
            if (infos.back().error && !n.look_error) n.look_error = infos.back().error;
            if (infos.back().report) bytes += prefix.size() + item.name_len;
        }
        // All paths in one buffer, sized first so the views stay put.
        std::string paths;
        paths.reserve(bytes);
        std::vector<WalkEntry> entries;
        entries.reserve(listing.items.size());
        for (size_t i = 0; i < listing.items.size(); ++i) {
            const Info& info = infos[i];
            if (!info.report) continue;
            const Item& item = listing.items[i];
            const size_t at = paths.size();
            paths += prefix;
            paths.append(listing.names, item.name_off, item.name_len);
            WalkEntry e;
            e.type = info.type;
            e.size = info.size;
            e.mtime_sec = info.mtime_sec;
            e.mtime_nsec = info.mtime_nsec;
            e.btime_sec = info.btime_sec;
            e.path = std::string_view(paths).substr(at);
            e.relative = e.path.substr(std::min(root_len_, e.path.size()));
            e.name = e.path.substr(prefix.size());
            e.depth = n.depth;
            entries.push_back(e);
        }
        std::vector<bool> enter(entries.size(), true);
        n.result = take_(FolderEntries{n.path, n.depth, entries}, enter);
        n.reported = entries.size();

        std::shared_ptr<SharedFd> shared;
        if (n.depth < kKeepOpenDepth)
            shared = std::make_shared<SharedFd>(fd);
        else
            ::close(fd);  // very deep: the sub-folders open by their whole path
        if (n.depth >= opt_.max_depth) return;
        for (size_t k = 0; k < entries.size(); ++k) {
            if (entries[k].type != EntryType::directory || !enter[k]) continue;
            auto child = std::make_unique<FolderNode>();
            child->parent = shared;
            child->name = std::string(entries[k].name);
            child->path = std::string(entries[k].path);
            child->depth = n.depth + 1;
            child->flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;
            child->order = n.order;
            child->order.push_back(static_cast<uint32_t>(n.children.size()));
            n.children.push_back(std::move(child));
        }
    }

    // The folder's result, then its sub-folders', in walk order; false once
    // the walk was ended.
    bool consume(FolderNode& n, std::vector<char>& buffer) {
        if (n.error) {
            ++summary_.unreadable;
            if (opt_.on_unreadable) opt_.on_unreadable(n.path, n.error);
            return true;
        }
        if (n.look_error) {
            // Listed, but what it holds is unknown: as a folder that can't be listed.
            ++summary_.unreadable;
            if (opt_.on_unreadable) opt_.on_unreadable(n.path, n.look_error);
        }
        summary_.entries += n.reported;
        if (!keep_(std::move(n.result))) {
            summary_.stopped = true;
            return false;
        }
        if (n.children.empty()) return true;
        path_.push_back(&n);
        if (threads_.empty() && summary_.entries >= kHelpAfter &&
            opt_.detail == WalkDetail::size_and_time) {
            // From now on helpers build ahead: every folder not yet built
            // below the ones being kept is theirs to take.
            start_helpers();
            {
                std::lock_guard lock(mu_);
                for (FolderNode* open : path_)
                    for (auto& c : open->children)
                        if (c && c->state == FolderNode::State::queued) queue_.insert(c.get());
            }
            work_.notify_all();
        }
        for (auto& c : n.children) {
            if (opt_.stop && opt_.stop->load(std::memory_order_relaxed)) {
                summary_.stopped = true;
                return false;
            }
            wait_or_build(*c, buffer);
            if (!consume(*c, buffer)) return false;  // helpers may still hold its folders
            c.reset();                               // kept, and every folder below it too
        }
        path_.pop_back();
        return true;
    }

    // The folder built: here when no helper has started it, else waited for.
    void wait_or_build(FolderNode& n, std::vector<char>& buffer) {
        std::unique_lock lock(mu_);
        if (n.state == FolderNode::State::queued) {
            queue_.erase(&n);
            n.state = FolderNode::State::running;
            lock.unlock();
            build(n, buffer);
            lock.lock();
            n.state = FolderNode::State::done;
            if (threads_.empty() || n.children.empty()) return;
            for (auto& c : n.children) queue_.insert(c.get());
            lock.unlock();
            work_.notify_all();
            return;
        }
        done_.wait(lock, [&] { return n.state == FolderNode::State::done; });
        --ahead_;
        lock.unlock();
        work_.notify_one();
    }

    void start_helpers() {
        // The cores this process may use: a walk confined to two cores gains
        // nothing from seven threads taking turns.
        const unsigned cores = usable_cores();
        unsigned count = std::min(kMaxHelpers, cores - 1);
        for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { help(); });
    }

    void halt() {
        {
            std::lock_guard lock(mu_);
            quit_ = true;
            queue_.clear();
        }
        work_.notify_all();
        for (auto& t : threads_) t.join();
        threads_.clear();
    }

    void help() {
        std::vector<char> buffer(64 * 1024);
        std::unique_lock lock(mu_);
        for (;;) {
            work_.wait(lock, [&] { return quit_ || (!queue_.empty() && ahead_ < kAhead); });
            if (quit_) return;
            FolderNode* n = *queue_.begin();
            queue_.erase(queue_.begin());
            n->state = FolderNode::State::running;
            ++ahead_;
            lock.unlock();
            build(*n, buffer);
            lock.lock();
            n->state = FolderNode::State::done;
            for (auto& c : n->children) queue_.insert(c.get());
            done_.notify_all();
            if (!n->children.empty()) work_.notify_all();
        }
    }

    // Folders built ahead of the one being kept, at most.
    static constexpr size_t kAhead = 128;
    static constexpr unsigned kMaxHelpers = 7;

    const WalkOptions& opt_;
    const FolderTake& take_;
    const FolderKeep& keep_;
    size_t root_len_ = 0;
    WalkSummary summary_;
    std::vector<FolderNode*> path_;  // the folders whose sub-folders are being kept

    std::mutex mu_;
    std::condition_variable work_, done_;
    std::set<FolderNode*, ByWalkOrder> queue_;  // earliest in walk order first
    size_t ahead_ = 0;                          // built or being built by helpers, not yet kept
    bool quit_ = false;
    std::vector<std::thread> threads_;  // last: joined before the nodes go
};

}  // namespace

Result<WalkSummary> walk_tree(const std::filesystem::path& root, const WalkOptions& options,
                              const std::function<Visit(const WalkEntry&)>& visit) {
    return Walker(options, visit).run(root);
}

Result<WalkSummary> walk_folders(const std::filesystem::path& root, const WalkOptions& options,
                                 const FolderTake& take, const FolderKeep& keep) {
    WalkOptions opt = options;
    if (opt.symlinks == Symlinks::follow) opt.symlinks = Symlinks::report;
    return ParallelWalk(opt, take, keep).run(root);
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
