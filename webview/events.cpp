#include "webview/events.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "core/events.h"

namespace cv::webview {

// A page that stops reading must not grow the queue without end: beyond this
// many pending frames the oldest are dropped (progress events are repeated
// anyway, and the pages tolerate missing ones).
constexpr size_t kMaxPendingFrames = 4096;

struct EventStream {
    std::string window;
    mutable std::mutex mu;
    std::condition_variable cv;
    std::deque<std::string> frames;
    bool closed = false;
};

namespace {

struct Registry {
    std::mutex mu;
    std::vector<std::shared_ptr<EventStream>> streams;
};
Registry& registry() {
    static Registry r;
    return r;
}

void push_frame(EventStream& s, std::string frame) {
    {
        std::lock_guard lock(s.mu);
        if (s.closed) return;
        if (s.frames.size() >= kMaxPendingFrames) s.frames.pop_front();
        s.frames.push_back(std::move(frame));
    }
    s.cv.notify_one();
}

std::string make_frame(std::string_view name, const Json& payload) {
    std::string frame = "event: ";
    frame.append(name);
    frame += "\ndata: ";
    frame += json::dump(payload);  // compact: one line
    frame += "\n\n";
    return frame;
}

template <class Pred>
void deliver(std::string_view name, const Json& payload, Pred wanted) {
    if (!is_valid_event_name(name)) return;
    std::vector<std::shared_ptr<EventStream>> targets;
    {
        auto& r = registry();
        std::lock_guard lock(r.mu);
        for (auto& s : r.streams)
            if (wanted(s->window)) targets.push_back(s);
    }
    if (targets.empty()) return;
    // A copy for each window but the last, which takes the frame itself: a
    // large event is not copied once more for nothing.
    std::string frame = make_frame(name, payload);
    for (size_t i = 0; i + 1 < targets.size(); ++i) push_frame(*targets[i], frame);
    push_frame(*targets.back(), std::move(frame));
}

void mark_closed(EventStream& s) {
    {
        std::lock_guard lock(s.mu);
        s.closed = true;
        s.frames.clear();
    }
    s.cv.notify_all();
}

}  // namespace

bool is_valid_event_name(std::string_view name) {
    return !name.empty() && name.find_first_of("\r\n") == std::string_view::npos;
}

std::shared_ptr<EventStream> open_event_stream(std::string window) {
    auto s = std::make_shared<EventStream>();
    s->window = std::move(window);
    auto& r = registry();
    std::lock_guard lock(r.mu);
    r.streams.push_back(s);
    return s;
}

void close_event_stream(const std::shared_ptr<EventStream>& stream) {
    if (!stream) return;
    {
        auto& r = registry();
        std::lock_guard lock(r.mu);
        std::erase(r.streams, stream);
    }
    mark_closed(*stream);
}

void close_all_event_streams() {
    std::vector<std::shared_ptr<EventStream>> all;
    {
        auto& r = registry();
        std::lock_guard lock(r.mu);
        all.swap(r.streams);
    }
    for (auto& s : all) mark_closed(*s);
}

std::optional<std::string> next_event_frame(EventStream& stream, std::chrono::milliseconds wait) {
    std::unique_lock lock(stream.mu);
    stream.cv.wait_for(lock, wait, [&] { return stream.closed || !stream.frames.empty(); });
    if (stream.closed || stream.frames.empty()) return std::nullopt;
    std::string frame = std::move(stream.frames.front());
    stream.frames.pop_front();
    return frame;
}

bool event_stream_closed(const EventStream& stream) {
    std::lock_guard lock(stream.mu);
    return stream.closed;
}

void route_event(std::string_view name, const Json& payload, std::string_view target) {
    // The quick window's opening event is the one back-end event with a
    // single receiver, whichever way it was emitted.
    if (name == "quick-open") target = "quick";
    deliver(name, payload, [&](const std::string& w) { return target.empty() || w == target; });
}

void route_page_event(std::string_view name, const Json& payload, std::string_view sender) {
    deliver(name, payload, [&](const std::string& w) { return w != sender; });
}

void install_event_sink() {
    set_event_sink([](std::string_view name, const Json& payload, std::string_view target) {
        route_event(name, payload, target);
    });
}

}  // namespace cv::webview
