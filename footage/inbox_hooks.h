#pragma once
// Where the footage library calls into the footage inbox, which builds on
// it: the inbox installs these once at start-up (the composition root).
// Until then the threads are not started and the stock route's direct
// state reads as unknown.
#include <optional>

namespace cv::footage {

struct InboxHooks {
    void (*start_threads)() = nullptr;                // the inbox tick and the clipboard watcher
    std::optional<bool> (*stock_direct)() = nullptr;  // read under its own lock
};

void set_inbox_hooks(const InboxHooks& hooks);

// Once per process, from the footage state's build.
void start_inbox_threads();
// Whether the stock file host answered directly: none while untried.
std::optional<bool> inbox_stock_direct();

}  // namespace cv::footage
