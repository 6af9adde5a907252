#include "inbox/install.h"

#include <system_error>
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

previews::StockHooks stock_preview_hooks() {
    previews::StockHooks h;
    h.route = [](const std::string& url) { return stock_url_route(url); };
    h.download = [](const std::string& url, const std::string& part,
                    bool direct) -> std::expected<uint64_t, previews::StockDownloadError> {
        auto got = download_stock_file(url, part, direct, {});
        if (got) return *got;
        // A route that delivered no byte of the clip is the one to give up on.
        return std::unexpected(
            previews::StockDownloadError{got.error().text, got.error().route_failed});
    };
    h.direct_known = [] { return stock_direct(); };
    h.set_direct = [](bool works) { set_stock_direct(works); };
    return h;
}

void install_footage_inbox() {
    footage::set_inbox_hooks({&start_threads, &direct_state});
    previews::set_stock_hooks(stock_preview_hooks());
}

}  // namespace cv::inbox
