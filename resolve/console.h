#pragma once
// The clip console's channel files in the bridge folder: param.txt,
// list_req.txt, delete.txt, reorder.txt and controls_map.txt (written here),
// clip_effects.json (the bridge's answer to a list request). Each request
// carries a seq, the Unix time in milliseconds, and is written whole through
// a temporary name, so the bridge never acts on half a file. Synchronous,
// no lock: a newer request of a channel replaces one not yet served.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace cv::resolve {

namespace fs = std::filesystem;

// One control value for davinci_set_params.
struct ParamSet {
    std::string id;
    Json value;
};
inline auto json_record(ParamSet*) {
    using namespace json;
    return record<ParamSet>("ParamSet", field("id", &ParamSet::id, required),
                            field("value", &ParamSet::value, required));
}

// The text of one SET value: numbers as JSON, "x,y" points unchanged,
// other strings as "s:" with line breaks escaped, anything else as JSON.
std::string param_value_text(const Json& value);

// The longest channel file the program writes for the bridge (the controls
// map of a whole catalogue is a small part of it); a longer one is refused.
inline constexpr size_t kMaxChannelBytes = 1024 * 1024;
std::string param_file_text(const std::string& seq, const std::string& node,
                            const std::vector<ParamSet>& params, std::optional<int64_t> track);

// The request seq: Unix milliseconds, "0" when the clock reads before 1970.
std::string console_seq();

// `bridge` is bridge_dir()'s answer.
Status davinci_set_params(const Result<fs::path>& bridge, const std::string& node,
                          const std::vector<ParamSet>& params, std::optional<int64_t> track);
Result<std::string> davinci_list_request(const Result<fs::path>& bridge);
std::optional<std::string> davinci_list_result(const Result<fs::path>& bridge,
                                               const std::string& seq);
Status davinci_delete_effect(const Result<fs::path>& bridge, const std::string& node,
                             bool whole_clip, std::optional<int64_t> track);
Status davinci_reorder_effects(const Result<fs::path>& bridge,
                               const std::vector<std::string>& nodes, std::optional<int64_t> track);
Status davinci_write_controls_map(const Result<fs::path>& bridge, const std::string& content);

}  // namespace cv::resolve
