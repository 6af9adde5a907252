#pragma once
// How long the user has not touched keyboard or mouse.
#include <cstdint>
#include <functional>
#include <optional>

namespace cv::platform {

// Milliseconds since the last input event; none when the system cannot tell
// (no X display, or no screen-saver extension).
std::optional<uint64_t> user_idle_ms();

using IdleHook = std::function<std::optional<uint64_t>()>;
void set_idle_hook(IdleHook hook);

}  // namespace cv::platform
