#pragma once
// Text operations on Fusion files, done by plain text search as Fusion's own
// serialisation is not parsed here: a `.setting` holds a "Tools { ... }"
// block; a tool is "<Name> = <Type> { ... }"; macros publish MainInput1 and
// MainOutput1 instance entries. Pure functions, callable from any thread.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace cv::resolve {

struct SettingTools {
    std::string tools;      // inner text of the Tools block, trimmed
    std::string main_tool;  // ActiveTool, else the name before the first "="
};
Result<SettingTools> parse_setting_tools(std::string_view setting);

// The type word after "<name> =", or the empty text.
std::string setting_tool_type(std::string_view tools, std::string_view name);

struct InstancePort {
    std::string source_op;  // the inner tool
    std::string source;     // its port
};
std::optional<InstancePort> macro_instance_port(std::string_view tools, std::string_view marker);

// The double-quoted value after `key =`, possibly empty.
std::optional<std::string> quoted_value_after(std::string_view text, std::string_view key);

// A macro without an image input is a title or generator of its own.
bool is_inputless_macro(std::string_view code);

// Offset of "<name> = <Type>" in `tools`, skipping names that merely end in
// `name` and quoted references such as SourceOp = "<name>".
std::optional<size_t> find_tool_definition(std::string_view tools, std::string_view name);

// The composition for a clip without one: the effect's tools spliced into
// `base_comp` between MediaIn1 and the Saver MediaOut1.
Result<std::string> build_effect_comp(std::string_view base_comp, std::string_view setting);

// A clip's composition before any effect: MediaIn1 feeding the Saver
// MediaOut1. Written as base.comp whenever that file is missing, so a plain
// effect on a fresh clip always has something to start from.
std::string_view builtin_base_comp();

bool is_macro_type(std::string_view type);

}  // namespace cv::resolve
