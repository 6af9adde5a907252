#include "webview/file_drag_out.h"

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>

#include "webview/app_loop.h"

namespace cv::webview {

std::string file_uri(std::string_view absolute_path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : absolute_path) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

platform::FileDragOutcome hand_over_file_drag(FileDragStart start,
                                              std::chrono::milliseconds limit) {
    struct Wait {
        std::mutex mu;
        std::condition_variable cv;
        bool ended = false;
        platform::FileDragOutcome outcome;
    };
    // Shared with the main thread's callback, which may come after we stop
    // waiting.
    auto wait = std::make_shared<Wait>();
    post_to_main([wait, start = std::move(start)] {
        start([wait](platform::FileDragOutcome outcome) {
            std::lock_guard lock(wait->mu);
            if (wait->ended) return;
            wait->ended = true;
            wait->outcome = outcome;
            wait->cv.notify_all();
        });
    });
    std::unique_lock lock(wait->mu);
    if (!wait->cv.wait_for(lock, limit, [&] { return wait->ended; })) {
        wait->ended = true;  // a late end is dropped
        return {.ran = true, .dropped = false};
    }
    return wait->outcome;
}

platform::FileDragOutcome drag_file_out_of_window(const std::string& label,
                                                  const std::string& path) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    if (ec) return {};
    std::string uri = file_uri(absolute.string());
    return hand_over_file_drag(
        [label, uri](auto done) { begin_window_file_drag(label, uri, std::move(done)); });
}

}  // namespace cv::webview
