#pragma once
// Drives as they come and go, for every library that reads folders (sounds,
// footage and its previews, the AI search's index, the inbox): the mount
// table, a watch that wakes on every mount and unmount, and a memory, kept
// on disk, of the folders that were mount points for each library folder
// when it was last read. A library asks here whether a folder it had is
// there, unplugged or really empty, instead of judging from one listing:
// an unplugged drive leaves its mount point behind as an empty folder.
//
// Paths are bytes and compare byte for byte.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace cv::platform {

struct MountEntry {
    std::string point;    // the mount point's bytes
    uint64_t device = 0;  // its file system's device number (st_dev)
};

// The entries of a /proc/self/mountinfo text, in mount order.
std::vector<MountEntry> parse_mountinfo(std::string_view text);
// This process's mount table, read now (or what the test seam stands in).
std::vector<MountEntry> read_mount_table();

// Whether `path` is `folder` or lies below it.
bool path_within(std::string_view path, std::string_view folder);

// The folders that hold `folder`'s files on a drive of their own now: the
// mount point it lies on (unless that is "/"; found where the folder really
// is, so a folder reached through a link lies on the link's drive) and every
// mount point below it. What a library remembers when it has read the
// folder.
std::set<std::string> drive_points(const std::string& folder);
// The mount points of the table now.
std::set<std::string> mounted_points();

// The device a folder lies on (links followed); none when it can't be
// looked at.
std::optional<uint64_t> folder_device(const std::string& folder);

// The memory: per library folder, the drive points it had when it was last
// read. Kept through the store below (the app's data folder), so a drive
// unplugged while the program is closed is still known for one.
std::set<std::string> remembered_points(const std::string& folder);
void remember_points(const std::string& folder, std::set<std::string> points);
void forget_points(const std::string& folder);
// Remembers drive_points(folder) together with those remembered points that
// are away now (a drive unplugged stays known until it comes back).
void remember_read(const std::string& folder);

// The remembered drive points of `folder` that are no mount point now.
std::set<std::string> unplugged_points(const std::string& folder);
// Whether the drive `folder` itself lies on (a remembered drive point that
// holds it, not one below it) is away.
bool drive_away(const std::string& folder);
// Whether `path` lies on a remembered drive (of any library folder) that is
// away now: a file there is not gone, its drive is.
bool on_away_drive(const std::string& path);

enum class Presence : uint8_t {
    present,     // listed, with entries
    empty,       // listed, nothing in it, and no drive of it is away
    unplugged,   // its drive (or the one it lies on) was remembered and is away
    unreadable,  // there but can't be listed: not an empty folder
    missing,     // nothing there, no drive of it known to be away
};
std::string_view presence_name(Presence p);
// What a library folder is now. Never blocks on the folder beyond one
// listing of a single entry.
Presence folder_presence(const std::string& folder);

// Where the memory is kept: `load` answers the bytes last saved (none when
// nothing was), `save` keeps new ones. Setting a store loads it at once,
// replacing what was in memory; without one the memory lives in this
// process alone.
struct PresenceStore {
    std::function<std::optional<std::string>()> load;
    std::function<void(const std::string&)> save;
};
void use_presence_store(PresenceStore store);
// The memory as bytes, and back (NUL-separated: a path holds no NUL).
std::string presence_memory_bytes();
void load_presence_memory(std::string_view bytes);

// Mount points that came and went since the last look.
struct MountChange {
    std::set<std::string> added;
    std::set<std::string> removed;
};
using MountListener = std::function<void(const MountChange&)>;
// Calls `listener` on the watch's thread after every change of the mount
// table, for as long as the answer is held. The watch (a poll on
// /proc/self/mountinfo) runs while any listener is held.
std::shared_ptr<void> listen_for_mounts(MountListener listener);

// Tests: stands in for the mount table (none restores the real one); after
// changing what it answers, mount_table_changed_for_tests() tells the
// listeners as the watch would.
void set_mount_table_for_tests(std::function<std::vector<MountEntry>()> table);
void mount_table_changed_for_tests();

}  // namespace cv::platform
