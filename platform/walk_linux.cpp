#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/system_info.h"
#include "platform/thread_stack.h"
#include "platform/walk.h"

namespace cv::platform {

namespace {

std::string walk_errno_text(int e) {
    return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")";
}

// Below this depth a folder stays open while its sub-folders are walked, so
// they open relative to it; deeper ones are opened by their whole path, so a
// very deep tree never runs out of descriptors. Fewer with a low limit.
constexpr int kKeepOpenDepth = 64;
constexpr unsigned kStatMask = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_BTIME;
// A walk that asks for size and time and has reported this many entries is
// large: helpers then list and stat the folders ahead, as deep as the walk
// goes, while the caller hears of the current one. A few hundred entries
// take about as long as starting the helpers; small walks (a folder peek)
// never start a thread.
constexpr uint64_t kHelpAfter = 256;

// The descriptors one walk may keep open: an eighth of the process's limit,
// the rest left to the program (a walk may run beside others).
size_t descriptor_share() {
    struct rlimit rl {};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    return static_cast<size_t>(rl.rlim_cur / 8);
}

// At least the root stays open: deep folders open below it.
int keep_open_depth() {
    return static_cast<int>(std::clamp<size_t>(descriptor_share(), 1, kKeepOpenDepth));
}

// A folder opened by its whole path (deep, or no open parent at hand):
// resolved below the walk's open root with no link on the way, so a folder
// higher up swapped for a link while the walk is deep can't take the walk
// out of the tree. Where the walk follows links, by the path as it is.
int open_by_path(int root_fd, const std::string& path, size_t root_len, int flags, bool follow) {
    if (!follow && root_fd >= 0 && path.size() > root_len) {
        struct open_how how {};
        how.flags = static_cast<uint64_t>(flags);
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
        const long fd = ::syscall(SYS_openat2, root_fd, path.c_str() + root_len, &how, sizeof how);
        if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
    }
    return ::open(path.c_str(), flags);
}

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

// An entry as described, its path and place still to be set.
WalkEntry entry_of(const Info& info) {
    WalkEntry e;
    e.type = info.type;
    e.through_link = info.through_link;
    e.size = info.size;
    e.mtime_sec = info.mtime_sec;
    e.mtime_nsec = info.mtime_nsec;
    e.btime_sec = info.btime_sec;
    return e;
}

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

// A descriptor closed when its owner goes, also when a callback throws.
class OwnedFd {
  public:
    explicit OwnedFd(int fd) : fd_(fd) {}
    ~OwnedFd() { reset(); }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    // Keeps errno: a failed open or listing is told after the close.
    void reset() {
        if (fd_ < 0) return;
        const int e = errno;
        ::close(std::exchange(fd_, -1));
        errno = e;
    }

  private:
    int fd_;
};

// Reads the whole listing of `fd`; false (errno set) when it cannot be read.
bool list(int fd, Listing& out, std::vector<char>& buffer) {
    for (;;) {
        ssize_t n = ::getdents64(fd, buffer.data(), buffer.size());
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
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

// An open folder shared by the sub-folders still to be opened below it;
// `held`, when set, counts the descriptors helpers keep open.
struct SharedFd {
    int fd = -1;
    std::atomic<size_t>* held = nullptr;
    explicit SharedFd(int f, std::atomic<size_t>* count = nullptr) : fd(f), held(count) {}
    SharedFd(const SharedFd&) = delete;
    SharedFd& operator=(const SharedFd&) = delete;
    ~SharedFd() {
        if (fd >= 0) ::close(fd);
        if (held) held->fetch_sub(1, std::memory_order_relaxed);
    }
};

// One folder read ahead of the walk: opened below its open parent (else by
// its whole path), listed and described by a helper, or by the walk itself
// when no helper took it yet. Its sub-folders are nodes in turn, so helpers
// read as far ahead as the walk lets them, not just one folder's siblings.
struct Node {
    std::shared_ptr<SharedFd> parent;  // released once opened
    std::string name;
    std::string path;  // without a trailing "/" (the root "/" stays "/")
    int depth = 0;     // of its entries
    int flags = 0;
    uint32_t item = 0;            // its entry in the parent's listing
    std::vector<uint32_t> order;  // its place in walk order: the indexes down to it

    enum class State { queued, running, done } state = State::queued;
    bool by_helper = false;      // built by a helper and not yet taken: counts as ahead
    bool dropped = false;        // no longer wanted: its sub-folders are not queued
    bool retry = false;          // a helper found no descriptor free: the walk opens it
    std::exception_ptr failure;  // what a callback threw while a helper built it
    int error = 0;               // the folder could not be opened or listed
    int look_error = 0;          // listed, but its entries could not be looked at
    dev_t dev = 0;               // which folder it is, when links are followed
    ino_t ino = 0;
    Listing listing;  // described; emptied once handed to a FolderTake
    uint64_t reported = 0;
    std::unique_ptr<FolderResult> result;
    std::vector<std::unique_ptr<Node>> children;  // its sub-folders, in listing order
};

struct ByWalkOrder {
    bool operator()(const Node* a, const Node* b) const { return a->order < b->order; }
};

// The helper threads of one large walk and the folders they read ahead:
// earliest in walk order first, at most kAhead built and not yet taken.
// Helpers touch only the nodes they are handed; `take`, when given, runs on
// them for each folder built (walk_folders).
class ReadAhead {
  public:
    // `root_fd`: the walk's root, open while the walk lasts.
    ReadAhead(const WalkOptions& opt, const FolderTake* take, size_t root_len, int root_fd)
        : opt_(opt), take_(take), root_len_(root_len), root_fd_(root_fd) {}
    ~ReadAhead() { halt(); }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Starts the helpers; false when this process may use one core only (a
    // walk confined to two cores gains nothing from seven threads taking turns).
    bool start() {
        if (threads_.empty()) {
            // Each helper holds a descriptor while it reads: within the budget too.
            const unsigned count =
                static_cast<unsigned>(std::min<size_t>({kMaxHelpers, usable_cores() - 1, budget_}));
            try {
                for (unsigned i = 0; i < count; ++i)
                    threads_.emplace_back([this] {
                        install_thread_signal_stack();
                        help();
                    });
            } catch (const std::system_error&) {
                // No more threads to be had (many walks at once, a process
                // limit): the walk goes on with those it got, or alone.
            }
        }
        return !threads_.empty();
    }
    bool running() const { return !threads_.empty(); }

    void queue(Node& n) {
        {
            std::lock_guard lock(mu_);
            if (n.state == Node::State::queued) queue_.insert(&n);
        }
        work_.notify_one();
    }

    // The node built: here when no helper has started it, else waited for.
    void obtain(Node& n, std::vector<char>& buffer) {
        std::unique_lock lock(mu_);
        if (n.state == Node::State::queued) {
            queue_.erase(&n);
            n.state = Node::State::running;
            lock.unlock();
            build_here(n, buffer);
            lock.lock();
            n.state = Node::State::done;
            if (threads_.empty() || n.children.empty()) return;
            for (auto& c : n.children) queue_.insert(c.get());
            lock.unlock();
            work_.notify_all();
            return;
        }
        done_.wait(lock, [&] { return n.state == Node::State::done; });
        taken(n);
        lock.unlock();
        work_.notify_one();
        if (n.failure) std::rethrow_exception(std::exchange(n.failure, nullptr));
        if (n.retry) {
            // Nothing below it was queued: the helper stopped at the open.
            n.retry = false;
            build_here(n, buffer);
            lock.lock();
            if (threads_.empty() || n.children.empty()) return;
            for (auto& c : n.children) queue_.insert(c.get());
            lock.unlock();
            work_.notify_all();
        }
    }

    // A node the walk no longer wants, and everything below it: out of the
    // queue, or waited for; no helper touches them afterwards.
    void drop(Node& n) {
        {
            std::unique_lock lock(mu_);
            drop_locked(n, lock);
        }
        work_.notify_all();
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

    // build() on the walk's own thread: a callback's exception leaves the
    // node done, so that a later drop() does not wait for it.
    void build_here(Node& n, std::vector<char>& buffer) {
        try {
            build(n, buffer);
        } catch (...) {
            std::lock_guard lock(mu_);
            n.state = Node::State::done;
            throw;
        }
    }

    // Opens, lists and describes a folder (and hands it to `take`); no lock
    // held. On a helper, a folder it finds no descriptor for is left to the
    // walk (retry), and it keeps a folder open for the sub-folders below only
    // within the descriptor budget: read-ahead must not take the descriptors
    // the walk itself, or the rest of the program, needs.
    void build(Node& n, std::vector<char>& buffer, bool on_helper = false) {
        OwnedFd fd(n.parent ? ::openat(n.parent->fd, n.name.c_str(), n.flags)
                            : open_by_path(root_fd_, n.path, root_len_, n.flags,
                                           opt_.symlinks == Symlinks::follow));
        if (fd.get() < 0 && on_helper && (errno == EMFILE || errno == ENFILE)) {
            n.retry = true;
            return;
        }
        n.parent.reset();
        if (fd.get() < 0) {
            n.error = errno;
            return;
        }
        if (opt_.symlinks == Symlinks::follow) {
            struct stat st {};
            if (::fstat(fd.get(), &st) == 0) {
                n.dev = st.st_dev;
                n.ino = st.st_ino;
            }
        }
        Listing& listing = n.listing;
        if (!list(fd.get(), listing, buffer)) {
            n.error = errno ? errno : EIO;
            return;
        }
        listing.infos.reserve(listing.items.size());
        for (const Item& item : listing.items) {
            listing.infos.push_back(describe(fd.get(), listing.names.data() + item.name_off,
                                             item.name_len, item.d_type, opt_));
            if (listing.infos.back().error && !n.look_error)
                n.look_error = listing.infos.back().error;
        }
        std::vector<bool> enter;
        if (take_) enter = hand_over(n);

        std::shared_ptr<SharedFd> shared;
        if (n.depth < keep_open_ && (!on_helper || hold_descriptor()))
            shared = std::make_shared<SharedFd>(fd.release(), on_helper ? &held_ : nullptr);
        else
            fd.reset();  // very deep, or over budget: the sub-folders open by their whole path
        if (n.depth < opt_.max_depth) {
            size_t reported = 0;
            for (uint32_t i = 0; i < listing.items.size(); ++i) {
                const Info& info = listing.infos[i];
                if (!info.report) continue;
                const bool wanted = !take_ || enter[reported];
                ++reported;
                if (info.type != EntryType::directory || !wanted) continue;
                const Item& item = listing.items[i];
                auto child = std::make_unique<Node>();
                child->parent = shared;
                child->name.assign(listing.names, item.name_off, item.name_len);
                child->path = n.path == "/" ? "/" : n.path + "/";
                child->path += child->name;
                child->depth = n.depth + 1;
                child->flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
                if (!info.through_link) child->flags |= O_NOFOLLOW;
                child->item = i;
                child->order = n.order;
                child->order.push_back(static_cast<uint32_t>(n.children.size()));
                n.children.push_back(std::move(child));
            }
        }
        if (take_) listing.clear();  // all the caller wanted is in the result
    }

  private:
    // One more descriptor kept open by a helper, when the budget allows.
    bool hold_descriptor() {
        if (held_.fetch_add(1, std::memory_order_relaxed) < budget_) return true;
        held_.fetch_sub(1, std::memory_order_relaxed);
        return false;
    }

    // The folder's entries to `take`; answers which to walk into, one per
    // reported entry.
    std::vector<bool> hand_over(Node& n) const {
        const Listing& listing = n.listing;
        const std::string prefix = n.path == "/" ? "/" : n.path + "/";
        size_t bytes = 0;
        for (size_t i = 0; i < listing.items.size(); ++i)
            if (listing.infos[i].report) bytes += prefix.size() + listing.items[i].name_len;
        // All paths in one buffer, sized first so the views stay put.
        std::string paths;
        paths.reserve(bytes);
        std::vector<WalkEntry> entries;
        entries.reserve(listing.items.size());
        for (size_t i = 0; i < listing.items.size(); ++i) {
            const Info& info = listing.infos[i];
            if (!info.report) continue;
            const Item& item = listing.items[i];
            const size_t at = paths.size();
            paths += prefix;
            paths.append(listing.names, item.name_off, item.name_len);
            WalkEntry e = entry_of(info);
            e.path = std::string_view(paths).substr(at);
            e.relative = e.path.substr(std::min(root_len_, e.path.size()));
            e.name = e.path.substr(prefix.size());
            e.depth = n.depth;
            entries.push_back(e);
        }
        std::vector<bool> enter(entries.size(), true);
        n.result = (*take_)(FolderEntries{n.path, n.depth, entries}, enter);
        n.reported = entries.size();
        return enter;
    }

    void taken(Node& n) {
        if (!n.by_helper) return;
        n.by_helper = false;
        --ahead_;
    }

    void drop_locked(Node& n, std::unique_lock<std::mutex>& lock) {
        if (n.state == Node::State::queued) {
            queue_.erase(&n);
            n.state = Node::State::done;
            return;
        }
        if (n.state == Node::State::running) {
            n.dropped = true;
            done_.wait(lock, [&] { return n.state == Node::State::done; });
        }
        taken(n);
        for (auto& c : n.children)
            if (c) drop_locked(*c, lock);
        n.children.clear();
    }

    void help() {
        std::vector<char> buffer(64 * 1024);
        std::unique_lock lock(mu_);
        for (;;) {
            work_.wait(lock, [&] { return quit_ || (!queue_.empty() && ahead_ < kAhead); });
            if (quit_) return;
            Node* n = *queue_.begin();
            queue_.erase(queue_.begin());
            n->state = Node::State::running;
            n->by_helper = true;
            ++ahead_;
            lock.unlock();
            try {
                build(*n, buffer, true);
            } catch (...) {
                // Handed to the walk, which throws it where the callback was
                // expected to run; nothing below the folder is read.
                n->failure = std::current_exception();
                n->children.clear();
            }
            lock.lock();
            n->state = Node::State::done;
            if (!n->dropped)
                for (auto& c : n->children) queue_.insert(c.get());
            done_.notify_all();
            if (!n->dropped && !n->children.empty()) work_.notify_all();
        }
    }

    // Folders built ahead of the one being taken, at most.
    static constexpr size_t kAhead = 128;
    static constexpr unsigned kMaxHelpers = 7;

    const WalkOptions& opt_;
    const FolderTake* take_;
    size_t root_len_;
    int root_fd_;
    std::mutex mu_;
    std::condition_variable work_, done_;
    std::set<Node*, ByWalkOrder> queue_;  // earliest in walk order first
    size_t ahead_ = 0;                    // built by helpers, not yet taken
    bool quit_ = false;
    // Descriptors helpers may keep open, and helpers at most: the walk's share.
    const size_t budget_ = descriptor_share();
    const int keep_open_ = keep_open_depth();
    std::atomic<size_t> held_{0};  // descriptors helpers keep open now
    std::vector<std::thread> threads_;
};

// Left by an exception (a callback threw): the helpers end before the
// folders they may be reading go.
class HaltOnThrow {
  public:
    explicit HaltOnThrow(const std::unique_ptr<ReadAhead>& ahead)
        : ahead_(ahead), exceptions_(std::uncaught_exceptions()) {}
    ~HaltOnThrow() {
        if (ahead_ && std::uncaught_exceptions() > exceptions_) ahead_->halt();
    }
    HaltOnThrow(const HaltOnThrow&) = delete;
    HaltOnThrow& operator=(const HaltOnThrow&) = delete;

  private:
    const std::unique_ptr<ReadAhead>& ahead_;
    int exceptions_;
};

struct Subfolder {
    uint32_t item;
    bool through_link;
};

// The reusable lists of one depth; a deque so deeper levels never move them.
struct Level {
    Listing listing;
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
        if (fd < 0) return fail(walk_errno_text(errno));
        if (path_ != "/") path_ += '/';
        root_len_ = path_.size();
        if (opt_.symlinks == Symlinks::follow) remember_folder(fd);
        root_fd_ = fd;  // open until the root's own folder() returns, after every other
        // An unreadable root is an error, not an empty tree.
        if (!folder(fd, 0, nullptr)) return fail(walk_errno_text(errno));
        return summary_;
    }

  private:
    // True when the folder could be listed. Takes over `fd`, or is given
    // the node a helper (or the walk) read of it, with fd -1.
    bool folder(int fd, int depth, Node* node) {
        // Closed on every way out; -1 once the sub-folders' shared descriptor took it.
        struct CloseAtEnd {
            int& fd;
            ~CloseAtEnd() { OwnedFd(std::exchange(fd, -1)).reset(); }
        } closing{fd};
        if (levels_.size() <= static_cast<size_t>(depth)) levels_.emplace_back();
        Level& level = levels_[static_cast<size_t>(depth)];
        if (node) {
            if (node->error) {
                errno = node->error;
                return false;
            }
            std::swap(level.listing, node->listing);
        } else if (!list(fd, level.listing, buffer_)) {
            return false;
        }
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
            WalkEntry e = entry_of(info);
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

        if (fd >= 0 && depth >= keep_open_)
            OwnedFd(std::exchange(fd, -1))
                .reset();  // very deep: the sub-folders open by their whole path
        // The sub-folders read ahead: the node's own, or made here once the
        // walk has grown large.
        std::shared_ptr<SharedFd> shared;
        std::vector<std::unique_ptr<Node>> made;
        std::vector<std::unique_ptr<Node>>& nodes = node ? node->children : made;
        const HaltOnThrow halting{ahead_};  // ends before `made` does
        size_t next = 0;                    // the first of `nodes` not yet taken or dropped
        for (size_t s = 0; s < level.subfolders.size() && !done_; ++s) {
            const Subfolder& sub = level.subfolders[s];
            const Item& item = level.listing.items[sub.item];
            path_.resize(folder_len);
            if (!node && made.empty() && start_helpers()) {
                if (fd >= 0) shared = std::make_shared<SharedFd>(std::exchange(fd, -1));
                for (size_t t = s; t < level.subfolders.size(); ++t)
                    made.push_back(node_for(level, t, shared, folder_len, depth + 1));
                for (auto& m : made) ahead_->queue(*m);
            }
            // Folders read ahead that the walk leaves out.
            while (next < nodes.size() && nodes[next]->item < sub.item)
                ahead_->drop(*nodes[next++]);
            if (next < nodes.size() && nodes[next]->item == sub.item) {
                Node& child = *nodes[next++];
                ahead_->obtain(child, buffer_);
                path_.append(level.listing.names, item.name_off, item.name_len);
                if (!child.error && opt_.symlinks == Symlinks::follow &&
                    !seen_.emplace(child.dev, child.ino).second) {
                    ahead_->drop(child);  // reached before: walked once
                    continue;
                }
                path_ += '/';
                order_.push_back(static_cast<uint32_t>(s));
                const bool listed = folder(-1, depth + 1, &child);
                order_.pop_back();
                ahead_->drop(child);
                nodes[next - 1].reset();
                if (listed) continue;
                path_.pop_back();
                unreadable(errno);
                continue;
            }
            path_.append(level.listing.names, item.name_off, item.name_len);
            int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
            if (!sub.through_link) flags |= O_NOFOLLOW;
            int child = fd >= 0 ? ::openat(fd, level.listing.names.data() + item.name_off, flags)
                                : open_by_path(root_fd_, path_, root_len_, flags,
                                               opt_.symlinks == Symlinks::follow);
            if (child >= 0 && opt_.symlinks == Symlinks::follow && !remember_folder(child)) {
                ::close(child);  // reached before: walked once
                continue;
            }
            if (child >= 0) {
                path_ += '/';
                order_.push_back(static_cast<uint32_t>(s));
                const bool listed = folder(child, depth + 1, nullptr);
                order_.pop_back();
                if (listed) continue;
                path_.pop_back();
            }
            unreadable(errno);
        }
        // Folders read ahead that the walk did not get to (it stopped).
        for (; next < nodes.size(); ++next)
            if (nodes[next]) ahead_->drop(*nodes[next]);
        nodes.clear();
        shared.reset();
        path_.resize(folder_len);
        level.listing.clear();
        level.subfolders.clear();
        return true;
    }

    // A node for sub-folder `s` of the folder at `level`, whose path is
    // path_'s first `folder_len` bytes.
    std::unique_ptr<Node> node_for(const Level& level, size_t s,
                                   const std::shared_ptr<SharedFd>& parent, size_t folder_len,
                                   int depth) const {
        auto n = std::make_unique<Node>();
        const Item& item = level.listing.items[level.subfolders[s].item];
        n->parent = parent;
        n->name.assign(level.listing.names, item.name_off, item.name_len);
        n->path.assign(path_, 0, folder_len);
        n->path += n->name;
        n->depth = depth;
        n->flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
        if (!level.subfolders[s].through_link) n->flags |= O_NOFOLLOW;
        n->item = level.subfolders[s].item;
        n->order = order_;
        n->order.push_back(static_cast<uint32_t>(s));
        return n;
    }

    // Helpers for a large walk that wants size and time; false while small.
    bool start_helpers() {
        if (ahead_) return ahead_->running();
        if (opt_.detail != WalkDetail::size_and_time || summary_.entries < kHelpAfter) return false;
        ahead_ = std::make_unique<ReadAhead>(opt_, nullptr, root_len_, root_fd_);
        return ahead_->start();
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
    std::vector<uint32_t> order_;  // the sub-folder indexes down to the folder being walked
    size_t root_len_ = 0;
    int root_fd_ = -1;  // owned by the root's folder() call
    WalkSummary summary_;
    bool done_ = false;
    const int keep_open_ = keep_open_depth();
    std::unique_ptr<ReadAhead> ahead_;  // last: ends before the levels it reads into
};

// ---- walk_folders -----------------------------------------------------------

class ParallelWalk {
  public:
    ParallelWalk(const WalkOptions& opt, const FolderTake& take, const FolderKeep& keep)
        : opt_(opt), take_(take), keep_(keep) {}

    Result<WalkSummary> run(const std::filesystem::path& root) {
        Node top;
        top.path = root.string();
        while (top.path.size() > 1 && top.path.back() == '/') top.path.pop_back();
        const size_t root_len = top.path == "/" ? 1 : top.path.size() + 1;
        top.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
        // The root as a place to resolve below, for the folders opened by path.
        const OwnedFd root_fd(::open(top.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        ahead_ = std::make_unique<ReadAhead>(opt_, &take_, root_len, root_fd.get());
        std::vector<char> buffer(64 * 1024);
        ahead_->build(top, buffer);
        if (top.error) return fail(walk_errno_text(top.error));
        {
            const HaltOnThrow halting{ahead_};
            (void)consume(top, buffer);
        }
        ahead_->halt();  // before the folders it may be building go
        return summary_;
    }

  private:
    // The folder's result, then its sub-folders', in walk order; false once
    // the walk was ended.
    bool consume(Node& n, std::vector<char>& buffer) {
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
        if (!ahead_->running() && summary_.entries >= kHelpAfter &&
            opt_.detail == WalkDetail::size_and_time && ahead_->start()) {
            // From now on helpers build ahead: every folder not yet built
            // below the ones being kept is theirs to take.
            for (Node* open : path_)
                for (auto& c : open->children)
                    if (c) ahead_->queue(*c);
        }
        for (auto& c : n.children) {
            if (opt_.stop && opt_.stop->load(std::memory_order_relaxed)) {
                summary_.stopped = true;
                return false;
            }
            ahead_->obtain(*c, buffer);
            if (!consume(*c, buffer)) return false;  // helpers may still hold its folders
            c.reset();                               // kept, and every folder below it too
        }
        path_.pop_back();
        return true;
    }

    const WalkOptions& opt_;
    const FolderTake& take_;
    const FolderKeep& keep_;
    WalkSummary summary_;
    std::vector<Node*> path_;  // the folders whose sub-folders are being kept
    std::unique_ptr<ReadAhead> ahead_;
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
