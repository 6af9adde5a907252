#pragma once
// Changes on disk into changes of the items without a whole scan: the
// schedule of folders to list again, the polling pass over the directory
// stamps, and the incremental rescan of one folder.
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace cv::footage {

// Folders waiting in the schedule are never more than this.
inline constexpr size_t kMaxFolderChecks = 5000;

// Lists `folder` again `delay` after this request, but never later than 4 s
// after the first request of its entry. Takes only the schedule lock, then
// wakes the watcher thread. (A listing that meets files that may still be
// written looks again by itself, as footage/settle.h says.)
void schedule_folder_check(const std::string& folder, std::chrono::nanoseconds delay);
// Tests: the clock of the schedule (steady).
void set_folder_checks_clock_for_tests(std::chrono::steady_clock::time_point (*now)());
// Takes out the folders that are due now.
std::vector<std::string> take_due_folder_checks();
// When the earliest waiting folder check is due; nullopt with none waiting.
std::optional<std::chrono::steady_clock::time_point> next_folder_check_due();

// Compares the stamped folders' times with the disk: lists the changed
// ones again, and scans a source whole when one of its stamped folders is
// gone. A stamp moves on only once its folder was listed.
void poll_dir_stamps();
// The same, leaving alone the sources whose keys are in `quiet` (the
// watcher's turn: sources where every change raises a notification and none
// came since its last turn), so an idle library costs no disk reads.
void poll_dir_stamps(const std::set<std::string>& quiet);

// Lists `folder` of `source` again: new and changed media files become
// items, items of files gone from it leave, new sub-folders are walked and
// stamped; empty and just written files are looked at again later, with
// a growing wait. Answers whether the folder could be listed. Call without
// locks.
bool update_changed_paths(const std::string& source, const std::string& root,
                          const std::string& folder);

}  // namespace cv::footage
