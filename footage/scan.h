#pragma once
// Source scans: one first-in first-out queue of source texts, one scan
// thread at a time, and the directory stamps the scans leave for the
// polling pass.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace cv::platform {
struct MountChange;
}

namespace cv::footage {

struct FootageStore;
struct FootItem;

struct FolderStamp {
    std::string path;
    unsigned __int128 mtime_ns = 0;
};

struct SourceStamps {
    std::string root;                            // the text the last scan was given
    std::map<std::string, FolderStamp> folders;  // by path key
};

// Every folder stamp over all sources, unless a source has no live watch
// (see below).
inline constexpr size_t kMaxStamps = 4000;

// The stamps, by source path key, behind the stamps lock. Lock order: the
// footage lock before the stamps lock.
std::mutex& stamps_mutex();
std::map<std::string, SourceStamps>& dir_stamps_locked();

// Path keys of a source's exclusions; the caller holds the footage lock.
std::set<std::string> source_exclusion_keys(const FootageStore& store,
                                            const std::string& source_key);

// A stored item whose file a walk found with another size or time: the same
// item (its id, favourites and collections stay), taken anew from `made`
// with no previews, so they are made again. Answers whether it changed;
// the caller then deletes the old previews (delete_removed_previews) after
// the lock and before the previews start. Under the footage lock.
bool renew_changed_item(FootageStore& s, FootItem& stored, FootItem& made);

// Deletes the cached previews of removed items on a thread of its own;
// nothing for an empty set. Call without the footage lock.
void start_cache_cleanup(std::set<std::string> ids);

// Queues each source not already waiting (by path key), marks it scanning,
// publishes the state and starts the scan thread when none runs. Call with
// no footage lock held.
void start_footage_scan(const std::vector<std::string>& sources);

// Drops the waiting requests of a source (its removal).
void drop_queued_scans(const std::string& source_key);

// Whether the folder watcher holds a live watch on the source; a source
// without one gets its stamps whatever the watched sources hold, since the
// polling pass is all that follows it. Set by the watcher.
void set_source_watch_live(const std::string& source_key, bool live);
bool source_watch_live(const std::string& source_key);

// Tests: stands in for the device number of a source folder (mounts are not
// possible everywhere a test runs); an empty function restores stat().
void set_device_probe_for_tests(std::function<std::optional<uint64_t>(const std::string&)> probe);

// Every drive mounted or unmounted (platform/presence.h) reads again the
// sources it touches and those with a drive away, so a drive plugged back
// in is read, and its interrupted previews go on, with no click. Called
// once the library is built; later calls do nothing.
void listen_for_drives();
void footage_drives_changed(const platform::MountChange& change);

// Whether `folder_key` was a mount point below source `source_key` when the
// source was last read (this run or an earlier one).
bool was_mount_point(const std::string& source_key, const std::string& folder_key);

// Tests: stands in for the mount table's mount points (the presence
// service's seam); an empty function restores the real table.
void set_mount_probe_for_tests(std::function<std::vector<std::string>()> probe);

// Tests: runs at the start of every source scan, on the scan thread.
void set_scan_gate_for_tests(std::function<void(const std::string& source)> gate);

// Tests: waits until no scan is queued or running.
bool wait_footage_scans_idle(std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace cv::footage
