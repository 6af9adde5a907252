#pragma once
// The switches that show a mirror's cloud rows in its library section
// (config sfx_cloud_sfx and sfx_cloud_lib) and the size of its catalogue.
#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"

namespace cv {

struct CloudLibState {
    bool enabled = false;
    uint64_t count = 0;  // rows of the stored manifest
};
inline auto json_record(CloudLibState*) {
    using namespace json;
    return record<CloudLibState>("CloudLibState", field("enabled", &CloudLibState::enabled),
                                 field("count", &CloudLibState::count));
}

// `section` exactly "sfx": the sound library; anything else: music. Reads
// only the stored manifest, never the web service.
CloudLibState get_sfx_cloud_lib(const std::optional<std::string>& section);
// Fails when the setting did not reach config.json.
Status set_sfx_cloud_lib(bool enabled, const std::optional<std::string>& section);

}  // namespace cv
