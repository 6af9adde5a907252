#pragma once
// Argument records that several groups share; a group's own records live in
// its commands/<group>_commands.cpp.
#include <string>

#include "core/json.h"

namespace cv::cmd {

// {"path": text}
struct PathArgs {
    std::string path;
};
inline auto json_record(PathArgs*) {
    using namespace json;
    return record<PathArgs>("PathArgs", field("path", &PathArgs::path, required));
}

// {"enabled": bool}
struct EnabledArgs {
    bool enabled = false;
};
inline auto json_record(EnabledArgs*) {
    using namespace json;
    return record<EnabledArgs>("EnabledArgs", field("enabled", &EnabledArgs::enabled, required));
}

// {"id": text}
struct IdArgs {
    std::string id;
};
inline auto json_record(IdArgs*) {
    using namespace json;
    return record<IdArgs>("IdArgs", field("id", &IdArgs::id, required));
}

}  // namespace cv::cmd
