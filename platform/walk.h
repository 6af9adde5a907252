#pragma once
// The one directory walker: every folder scan of the program (library scans,
// folder sizes, listings of a folder tree) goes through walk_tree. It reads
// each folder with one system call per buffer of names, takes the kind from
// the listing, and asks for size and time with at most one stat call per
// entry, only when the caller wants them.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace cv::platform {

enum class EntryType : uint8_t { file, directory, symlink, other };

// Symbolic links met inside the tree (the root is always followed).
enum class Symlinks : uint8_t {
    skip,    // neither reported nor followed
    report,  // reported as symlinks (their own size and time), never followed
    // Reported as what they point at and, for folders, walked into; a folder
    // reached twice (a loop, or two links to one place) is reported but
    // walked once. A link to nothing is reported as a symlink.
    follow,
};

enum class WalkDetail : uint8_t {
    names,          // path, name, depth and kind only: no stat call
    size_and_time,  // also size and modification time: one stat call per entry
};

struct WalkEntry {
    std::string_view path;      // the root, "/", the relative path
    std::string_view relative;  // path below the root ("a/b.wav")
    std::string_view name;      // the last component
    int depth = 0;              // 0 for the root's own entries
    EntryType type = EntryType::other;
    bool through_link = false;  // a followed link (type is its target's)
    // With WalkDetail::size_and_time only; else 0.
    uint64_t size = 0;
    int64_t mtime_sec = 0;  // seconds since 1970
    uint32_t mtime_nsec = 0;
    int64_t btime_sec = 0;  // creation time, when the file system keeps one; else 0
};

enum class Visit : uint8_t {
    next,           // go on
    skip_children,  // for a folder: do not walk into it
    stop,           // end the walk now
};

struct WalkOptions {
    // Folder levels walked into below the root: 0 lists the root alone.
    int max_depth = std::numeric_limits<int>::max();
    // The walk ends after this many reported entries (truncated).
    uint64_t max_entries = std::numeric_limits<uint64_t>::max();
    Symlinks symlinks = Symlinks::report;
    WalkDetail detail = WalkDetail::names;
    // With size_and_time: the files (by name) that need their size and
    // time. A file it answers false for costs no stat call and comes with
    // 0 for both (a walk for media files needs no stat of the rest). Unset:
    // every file. Called on the walk's helper threads too.
    std::function<bool(std::string_view name)> file_detail = nullptr;
    // Set from any thread to end the walk at the next entry (stopped).
    const std::atomic<bool>* stop = nullptr;
    // A folder inside the tree that cannot be read (the error number):
    // counted and skipped; this hears of each when set. A folder that could
    // be listed but whose entries could not be looked at (read without
    // search permission) counts too, after its entries are reported as
    // listed, without size and time.
    std::function<void(std::string_view path, int error)> on_unreadable;
};

struct WalkSummary {
    uint64_t entries = 0;     // entries reported
    uint64_t unreadable = 0;  // folders inside the tree that could not be read
    bool truncated = false;   // max_entries reached
    bool stopped = false;     // the stop flag or a Visit::stop
};

// Walks the folder `root`: calls `visit` for every entry below it (not for
// the root), all entries of a folder before the folders below it, each
// folder's entries in the order the file system lists them. The views in
// WalkEntry live for the call only. Fails only when the root itself cannot
// be read as a folder (the system's text, "... (os error N)").
// Runs on the calling thread; `visit` may be any callable.
Result<WalkSummary> walk_tree(const std::filesystem::path& root, const WalkOptions& options,
                              const std::function<Visit(const WalkEntry&)>& visit);

// One folder's entries at once, for walk_folders.
struct FolderEntries {
    std::string_view path;               // the folder: the root as given, or a path below it
    int depth = 0;                       // the depth of its entries (0: the root's own)
    std::span<const WalkEntry> entries;  // in the listing's order
};

// What a caller made of one folder, held until it is handed back in order.
struct FolderResult {
    virtual ~FolderResult() = default;
};

// Runs on a helper thread, several folders at once: answers what the caller
// makes of the folder, and clears `enter[i]` for a sub-folder not to walk
// into (all set on the call; only folders' places count).
using FolderTake =
    std::function<std::unique_ptr<FolderResult>(const FolderEntries&, std::vector<bool>& enter)>;
// Runs on the calling thread with each folder's result, in the order in
// which walk_tree reports folders; false ends the walk (stopped).
using FolderKeep = std::function<bool(std::unique_ptr<FolderResult>)>;

// walk_tree for callers whose work per entry outweighs the walk (a media
// scan that names every file): a large walk lists, stats and hands folders
// to `take` on a few threads at once, well ahead of the folder `keep` gets,
// so results come in walk_tree's order whatever the threads' order. Honours
// max_depth, detail, stop and on_unreadable (on the calling thread, in
// order); links are never walked into (follow acts as report), and
// max_entries is not counted (`keep` ends the walk). Fails as walk_tree.
Result<WalkSummary> walk_folders(const std::filesystem::path& root, const WalkOptions& options,
                                 const FolderTake& take, const FolderKeep& keep);

// Bytes of the regular files in a tree, links never followed (a link counts
// 0), folders that cannot be read skipped. A regular file counts its own
// size; anything else, or nothing there, counts 0.
uint64_t tree_size(const std::filesystem::path& path);

}  // namespace cv::platform
