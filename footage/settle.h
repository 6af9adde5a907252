#pragma once
// Files that may still be written (empty, or written a moment ago) make the
// folder that holds them be looked at again, with a growing wait: 2 s, 4 s,
// 8 s. Once they have stayed the same (size and time) over those looks they
// cost nothing more until the folder changes again; a file that grows
// starts the waits over. Shared by the footage sources and the inbox.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/walk.h"

namespace cv::footage {

// Unchanged looks after which the files are left alone.
inline constexpr unsigned kSettleLooks = 3;

// What one listing met of files that may still be written: a fingerprint
// of their paths, sizes and times (ns), in any order.
class SettleFingerprint {
  public:
    void add(std::string_view path, uint64_t size, int64_t mtime_ns);
    // A walk's entry, listed with its size and time.
    void add(const platform::WalkEntry& e) {
        add(e.path, e.size, e.mtime_sec * 1'000'000'000 + e.mtime_nsec);
    }
    bool any() const { return count_ > 0; }
    bool operator==(const SettleFingerprint&) const = default;

  private:
    uint64_t sum_ = 0;
    uint64_t mix_ = 0;
    uint64_t count_ = 0;
};

// The looks so far at one folder (or at the inbox as a whole).
struct SettleLooks {
    SettleFingerprint last;
    unsigned same = 0;  // looks in a row that found `last` again
};

// After a listing that found `now`: the wait before the next look, none
// when nothing may still be written or it stayed the same long enough.
std::optional<std::chrono::seconds> next_settle_look(SettleLooks& looks,
                                                     const SettleFingerprint& now);

}  // namespace cv::footage
