#pragma once
// Events to the front end. Features call emit_event; the web-view layer
// installs the sink that carries events to the windows (tests install a
// recorder). Before a sink is installed events are dropped.
#include <functional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace cv {

// `target` empty: every window; otherwise only the window with that label.
using EventSink =
    std::function<void(std::string_view name, const Json& payload, std::string_view target)>;

void set_event_sink(EventSink sink);
void emit_event(std::string_view name, const Json& payload);
void emit_event_to(std::string_view target, std::string_view name, const Json& payload);

}  // namespace cv
