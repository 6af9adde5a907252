#include "core/events.h"

#include <memory>
#include <mutex>

namespace cv {

namespace {
struct SinkSlot {
    std::mutex mu;
    std::shared_ptr<EventSink> sink;
};
SinkSlot& slot() {
    static SinkSlot s;
    return s;
}
std::shared_ptr<EventSink> current() {
    auto& s = slot();
    std::lock_guard lock(s.mu);
    return s.sink;
}
}  // namespace

void set_event_sink(EventSink sink) {
    auto& s = slot();
    std::lock_guard lock(s.mu);
    s.sink = sink ? std::make_shared<EventSink>(std::move(sink)) : nullptr;
}

void emit_event(std::string_view name, const Json& payload) {
    if (auto sink = current()) (*sink)(name, payload, {});
}

void emit_event_to(std::string_view target, std::string_view name, const Json& payload) {
    if (auto sink = current()) (*sink)(name, payload, target);
}

}  // namespace cv
