#pragma once
// What every colour operation shares: the colour folders, the Lua snippets
// that reach Resolve through run_fuscript_once, their reply lines and the
// rule that tells whether a clip may be graded. Nothing here keeps state;
// any thread may call it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace cv::color {

namespace fs = std::filesystem;

// <data root>/color joined with `sub` (empty: the colour folder itself),
// created with its parents; none without a data root or when it cannot be
// made.
std::optional<fs::path> color_work_dir(std::string_view sub);

// Resolve's LUT folder, only when it exists as a folder: $CV_RESOLVE_LUT_DIR
// when set, else the LUT folder of Resolve's user folder
// (~/.local/share/DaVinciResolve/LUT on Linux). Never created here.
std::optional<fs::path> resolve_lut_dir();

// The value as a Lua long string whose closing mark occurs nowhere in it,
// so every value (also one ending in "]==") reads back unchanged; a leading
// line break is kept (Lua drops the first one after the opening mark).
std::string lua_long_string(std::string_view value);

// The parsed reply of one snippet: K lines in first-seen order and the
// reason of the last E line, none after a final "OK", "unknown" when
// neither came.
struct SnippetReply {
    Json values = Json::object();
    std::optional<std::string> error;
};
SnippetReply parse_snippet_reply(const std::vector<std::string>& lines);

// The shared start of every snippet.
std::string_view snippet_prelude();
// The state of the clip under the playhead; with a path, also a still of
// the frame there.
std::string build_state_snippet(std::string_view still_path);

// What the node-set snippet writes. `node` empty: the clip's last node;
// otherwise that node, only while it still holds the program's grade
// (`expect_lut` for a LUT; no LUT and only the CDL's own tools for a CDL),
// else it answers "changed".
struct NodeSet {
    std::string clip_id, tc, mode, slope, offset, sat, lut;
    bool force = false;
    std::string node, expect_lut;
};
std::string build_node_snippet(const NodeSet& set);

// The LUT-list refresh snippet.
std::string build_lut_refresh_snippet();

// The adjustment-clip snippet: six numbers.
std::string build_adjustment_snippet(const double (&numbers)[6]);

// "noclip", "aces", "managed", "hdr", "nograph", "busy_node" or none.
std::optional<std::string> color_block_reason(const Json& values);

// Runs a snippet: run_fuscript_once's code, the reply's reason, or the reply.
Result<SnippetReply> run_snippet(std::string_view snippet);

// A whole number as the snippets and the clip state write it: an optional
// sign and decimal digits only, within 64 bits.
std::optional<int64_t> whole_number(std::string_view text);

// Fixed-point text with `decimals` digits after the point ("%.6f").
std::string fixed(double value, int decimals);

}  // namespace cv::color
