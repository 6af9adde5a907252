#pragma once
// A directory watcher: recursive change notifications for folder trees,
// delivered to one callback on the watcher's own thread. On Linux every
// folder of a tree holds one inotify watch; folders created later are
// watched as they appear.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace cv::platform {

enum class ChangeKind { any, access, create, modify, remove, other };

struct DirChange {
    enum class Type {
        change,    // `kind` happened to `paths` (a rename: modify of both names)
        error,     // `error` says what failed (a new folder that could not be watched)
        overflow,  // the system dropped notifications: `paths` are the trees
                   // whose changes may be lost
    };
    Type type = Type::change;
    ChangeKind kind = ChangeKind::any;
    std::vector<std::string> paths;  // absolute
    std::string error;
};

using DirWatchCallback = std::function<void(const DirChange&)>;

struct DirWatcher;

// Starts the watcher's thread. The thread sleeps until the system has
// something to report. Destroying the last reference stops it.
Result<std::shared_ptr<DirWatcher>> create_dir_watcher(DirWatchCallback callback);

// Watches `path` (absolute; a folder or a file) and, for a folder, every
// folder below it, links not followed. Fails when nothing is there, or when
// the system's watch limit is reached (then no watch of this tree is kept).
// Returns when the watches are in place; callable from any thread.
Status watch_tree(DirWatcher& watcher, const std::string& path);
Status unwatch_tree(DirWatcher& watcher, const std::string& path);
// The watch of the tree's own folder is in place (false once the folder was
// removed or moved away, or before watch_tree succeeded).
bool watching_tree(DirWatcher& watcher, const std::string& path);

// Whether a watch of `path` hears of every change below it: false when the
// tree lies on, or holds, a network or FUSE mount, where changes made by
// another machine or the file system's own process raise no notification.
bool watch_sees_all_changes(const std::string& path);
// The same answer from the text of /proc/self/mountinfo; for tests.
bool watch_sees_all_changes(std::string_view mountinfo, const std::string& path);

}  // namespace cv::platform
