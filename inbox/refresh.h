#pragma once
// The inbox refresh: the only operation that adds, changes or removes
// inbox items. Each run walks every enabled source afresh, keeps the files
// of the last 14 days (dropped files whatever their age), sorts them newest
// first, keeps 400 and reconciles them with the inbox items of the footage
// state, announcing the changes as "footage-items" and "footage-removed".
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace cv::inbox {

namespace fs = std::filesystem;

inline constexpr uint64_t kInboxWindowSecs = 1'209'600;  // 14 days
inline constexpr uint64_t kEntryBudget = 20'000;
inline constexpr size_t kMaxInboxItems = 400;
inline constexpr size_t kMaxInboxFolders = 600;

struct InboxCandidate {
    std::string path;
    uint64_t size = 0;
    uint64_t mtime = 0;
    uint64_t at = 0;
};

// Runs one refresh, waiting for a run in progress first. Reports nothing;
// needs the footage state. Call without the footage lock.
void refresh_inbox();

// Walks `folder` `depth` levels below it, appending each footage file of
// the window: links are neither followed nor listed, names beginning with
// "." are left out, empty files and files written within 3 s raise the
// settling flag (only the empty ones are left out). Every entry met costs
// one from `budget`.
void scan_inbox_dir(const fs::path& folder, int depth, uint64_t cutoff,
                    std::vector<InboxCandidate>& out, uint64_t& budget);

// The folders the last run opened (at most 600), for the tick.
std::vector<std::string> inbox_folders();
// Raised by a run that met a file still being written.
std::atomic<bool>& inbox_settling();
// How long after the last run to look again at the files that may still be
// written (empty ones, a dropped empty one too, or just written): growing
// from 2 s; none when there are none or they stayed the same over the looks
// (footage/settle.h).
std::optional<std::chrono::seconds> inbox_settle_wait();

// Tests: the system clock of the runs (unix seconds).
void set_inbox_unix_clock_for_tests(uint64_t (*now)());
uint64_t inbox_unix_now();

}  // namespace cv::inbox
