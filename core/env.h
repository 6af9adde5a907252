#pragma once
// Settings the program takes from its environment as text.
#include <optional>
#include <string>

#include "core/text.h"
#include "platform/environment.h"

namespace cv {

// The variable's value when it is set, not empty and valid UTF-8.
inline std::optional<std::string> env_utf8(const char* name) {
    auto v = platform::env_text(name);
    if (!v || !is_valid_utf8(*v)) return std::nullopt;
    return v;
}

}  // namespace cv
