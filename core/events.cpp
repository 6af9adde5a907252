#include "core/events.h"

#include <memory>

#include "core/locked.h"

namespace cv {

namespace {
Locked<std::shared_ptr<EventSink>>& slot() {
    static Locked<std::shared_ptr<EventSink>> s;
    return s;
}
std::shared_ptr<EventSink> current() {
    return slot().get();
}
}  // namespace

void set_event_sink(EventSink sink) {
    slot().set(sink ? std::make_shared<EventSink>(std::move(sink)) : nullptr);
}

void emit_event(std::string_view name, const Json& payload) {
    if (auto sink = current()) (*sink)(name, payload, {});
}

void emit_event_to(std::string_view target, std::string_view name, const Json& payload) {
    if (auto sink = current()) (*sink)(name, payload, target);
}

}  // namespace cv
