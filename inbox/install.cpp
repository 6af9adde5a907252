#include "inbox/install.h"

#include <thread>

#include "core/log.h"
#include "footage/inbox_hooks.h"
#include "inbox/clip.h"
#include "inbox/stock.h"
#include "inbox/tick.h"

namespace cv::inbox {

namespace {

void start_threads() {
    for (auto body : {&footage_tick, &clipboard_inbox_watcher}) {
        std::thread([body] {
            install_thread_signal_stack();
            body();
        }).detach();
    }
}

std::optional<bool> direct_state() {
    return stock_direct();
}

}  // namespace

void install_footage_inbox() {
    footage::set_inbox_hooks({&start_threads, &direct_state});
}

}  // namespace cv::inbox
