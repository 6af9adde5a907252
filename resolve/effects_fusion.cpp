#include "resolve/effects_fusion.h"

#include <cctype>

#include "core/text.h"

namespace cv::resolve {

namespace {

constexpr auto npos = std::string_view::npos;

size_t skip_space(std::string_view s, size_t i) {
    while (i < s.size() && is_ascii_space(s[i])) ++i;
    return i;
}

bool is_name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

}  // namespace

bool is_macro_type(std::string_view type) {
    return type == "GroupOperator" || type == "MacroOperator";
}

Result<SettingTools> parse_setting_tools(std::string_view text) {
    size_t tools_at = text.find("Tools");
    if (tools_at == npos) return fail("setting: нет Tools");
    size_t open = text.find('{', tools_at);
    if (open == npos) return fail("setting: нет { после Tools");
    // Braces inside quoted strings count like all others, as Fusion writes
    // none there in practice.
    int depth = 0;
    size_t close = npos;
    for (size_t i = open; i < text.size(); ++i) {
        if (text[i] == '{') {
            ++depth;
        } else if (text[i] == '}') {
            if (depth == 1) {
                close = i;
                break;
            }
            --depth;
        }
    }
    if (close == npos) return fail("setting: несбалансированные скобки");

    SettingTools out;
    out.tools = std::string(trim_ascii(text.substr(open + 1, close - open - 1)));

    size_t active = text.find("ActiveTool");
    if (active != npos) {
        size_t q1 = text.find('"', active);
        if (q1 != npos) {
            size_t q2 = text.find('"', q1 + 1);
            if (q2 != npos && q2 > q1 + 1)
                out.main_tool = std::string(text.substr(q1 + 1, q2 - q1 - 1));
        }
    }
    if (out.main_tool.empty()) {
        std::string_view t = out.tools;
        size_t eq = t.find('=');
        out.main_tool = std::string(trim_ascii(eq == npos ? t : t.substr(0, eq)));
        if (out.main_tool.empty()) return fail("не определил главный инструмент эффекта");
    }
    return out;
}

std::string setting_tool_type(std::string_view tools, std::string_view name) {
    size_t at = tools.find(name);
    if (at == npos) return {};
    size_t eq = tools.find('=', at + name.size());
    if (eq == npos) return {};
    size_t i = skip_space(tools, eq + 1);
    size_t end = i;
    while (end < tools.size() && !is_ascii_space(tools[end]) && tools[end] != '{') ++end;
    return std::string(tools.substr(i, end - i));
}

std::optional<std::string> quoted_value_after(std::string_view text, std::string_view key) {
    size_t k = text.find(key);
    if (k == npos) return std::nullopt;
    size_t eq = text.find('=', k + key.size());
    if (eq == npos) return std::nullopt;
    size_t q1 = text.find('"', eq + 1);
    if (q1 == npos) return std::nullopt;
    size_t q2 = text.find('"', q1 + 1);
    if (q2 == npos) return std::nullopt;
    return std::string(text.substr(q1 + 1, q2 - q1 - 1));
}

std::optional<InstancePort> macro_instance_port(std::string_view tools, std::string_view marker) {
    size_t at = tools.find(marker);
    if (at == npos) return std::nullopt;
    std::string_view seg = tools.substr(at);
    auto op = quoted_value_after(seg, "SourceOp");
    if (!op) return std::nullopt;
    size_t behind = seg.find("SourceOp") + std::string_view("SourceOp").size();
    auto src = quoted_value_after(seg.substr(behind), "Source");
    if (!src) return std::nullopt;
    return InstancePort{std::move(*op), std::move(*src)};
}

bool is_inputless_macro(std::string_view code) {
    auto parsed = parse_setting_tools(code);
    if (!parsed) return false;
    if (!is_macro_type(setting_tool_type(parsed->tools, parsed->main_tool))) return false;
    return !macro_instance_port(parsed->tools, "MainInput1").has_value();
}

std::optional<size_t> find_tool_definition(std::string_view tools, std::string_view name) {
    if (name.empty()) return std::nullopt;
    size_t from = 0;
    while (true) {
        size_t at = tools.find(name, from);
        if (at == npos) return std::nullopt;
        from = at + name.size();
        if (at > 0) {
            char before = tools[at - 1];
            if (is_name_char(before) || before == '"') continue;
        }
        size_t i = skip_space(tools, at + name.size());
        if (i >= tools.size() || tools[i] != '=') continue;
        i = skip_space(tools, i + 1);
        if (i < tools.size() && tools[i] == '"') continue;
        return at;
    }
}

namespace {

// The "}" closing the "{" at `open`; npos when unbalanced.
size_t closing_brace(std::string_view text, size_t open) {
    int depth = 0;
    for (size_t i = open; i < text.size(); ++i) {
        if (text[i] == '{') ++depth;
        if (text[i] == '}' && --depth == 0) return i;
    }
    return npos;
}

// The tool the image input `input` of the tool defined at `def` reads;
// empty when it is not wired.
std::string wired_source(std::string_view tools, size_t def, std::string_view input) {
    size_t open = tools.find('{', def);
    size_t close = open == npos ? npos : closing_brace(tools, open);
    if (close == npos) return {};
    std::string_view body = tools.substr(open, close - open);
    for (size_t at = body.find(input); at != npos; at = body.find(input, at + 1)) {
        if (at > 0 && is_name_char(body[at - 1])) continue;
        size_t i = skip_space(body, at + input.size());
        if (i >= body.size() || body[i] != '=') continue;
        i = skip_space(body, i + 1);
        if (body.substr(i, 5) != "Input") continue;
        size_t brace = body.find('{', i);
        size_t end = brace == npos ? npos : closing_brace(body, brace);
        if (end == npos) return {};
        return quoted_value_after(body.substr(brace, end - brace), "SourceOp").value_or("");
    }
    return {};
}

// Image links to tools the setting does not define (a setting saved from
// a clip reads that clip's MediaIn1, or a grade before it) read MediaIn1:
// on a fresh clip that is the picture. Answers how many there were.
int wire_outside_links(std::string& tools) {
    static constexpr std::string_view key = "SourceOp = \"";
    int outside = 0;
    for (size_t at = tools.find(key); at != npos; at = tools.find(key, at + 1)) {
        size_t name = at + key.size();
        size_t quote = tools.find('"', name);
        if (quote == npos) break;
        std::string op = tools.substr(name, quote - name);
        std::string_view rest = std::string_view(tools).substr(quote + 1, 40);
        if (rest.find("Source = \"Output\"") == npos) continue;
        if (find_tool_definition(tools, op)) continue;
        ++outside;
        tools.replace(name, op.size(), "MediaIn1");
    }
    return outside;
}

}  // namespace

Result<std::string> build_effect_comp(std::string_view base_comp, std::string_view setting) {
    auto parsed = parse_setting_tools(setting);
    if (!parsed) return fail(parsed.error());
    std::string tools = parsed->tools;
    const std::string& main = parsed->main_tool;

    std::string type = setting_tool_type(tools, main);
    std::string target, input_name, output;
    if (is_macro_type(type)) {
        auto in = macro_instance_port(tools, "MainInput1");
        if (!in) return fail("макрос: не разобрал MainInput1");
        auto out = macro_instance_port(tools, "MainOutput1");
        if (!out) return fail("макрос: не разобрал MainOutput1");
        target = in->source_op;
        input_name = in->source;
        output = out->source_op;
    } else {
        target = main;
        output = main;
        input_name = type.starts_with("ofx.") ? "Source" : "Input";
    }

    auto def = find_tool_definition(tools, target);
    if (!def) return fail("нода для подключения входа не найдена");
    // The chain ending in the target gets the media at its head; a setting
    // already reading the clip needs no new link.
    const int outside = wire_outside_links(tools);
    for (int step = 0; outside == 0 && step < 64; ++step) {
        std::string from = wired_source(tools, *def, input_name);
        auto from_def = from.empty() ? std::nullopt : find_tool_definition(tools, from);
        if (!from_def) break;
        def = from_def;
    }
    const std::string source_entry = " = Input { SourceOp = \"MediaIn1\", Source = \"Output\", },";
    size_t inputs = tools.find("Inputs = {", *def);
    if (outside == 0 && inputs != npos) {
        tools.insert(inputs + std::string_view("Inputs = {").size(),
                     "\n\t\t\t\t" + input_name + source_entry);
    } else if (outside == 0) {
        size_t brace = tools.find('{', *def);
        if (brace == npos) return fail("нет { у ноды");
        tools.insert(brace + 1, "\n\t\t\tInputs = { " + input_name + source_entry + " },");
    }

    std::string comp(base_comp);
    const std::string_view feeder = "SourceOp = \"MediaIn1\"";
    size_t feed = comp.find(feeder);
    std::string replaced = "SourceOp = \"" + output + "\"";
    if (feed == npos || replaced == feeder) return fail("в base.comp не найден вход Saver");
    comp.replace(feed, feeder.size(), replaced);

    size_t saver = comp.find("MediaOut1 = Saver");
    if (saver == npos) return fail("в base.comp нет MediaOut1");
    // The last tool of a Tools block may carry its own comma; a second one
    // would make the composition unreadable for Resolve's import.
    while (!tools.empty() && is_ascii_space(tools.back())) tools.pop_back();
    if (!tools.empty() && tools.back() == ',') tools.pop_back();
    return comp.substr(0, saver) + tools + ",\n\t\t" + comp.substr(saver);
}

std::string_view builtin_base_comp() {
    static constexpr std::string_view text =
        "Composition {\n"
        "\tCurrentTime = 0,\n"
        "\tRenderRange = { 0, 0 },\n"
        "\tGlobalRange = { 0, 0 },\n"
        "\tCurrentID = 2,\n"
        "\tVersion = \"Fusion 18\",\n"
        "\tTools = ordered() {\n"
        "\t\tMediaIn1 = MediaIn {\n"
        "\t\t\tExtentSet = true,\n"
        "\t\t\tInputs = {\n"
        "\t\t\t\tGlobalOut = Input { Value = 0, },\n"
        "\t\t\t},\n"
        "\t\t\tViewInfo = OperatorInfo { Pos = { 0, 0 } },\n"
        "\t\t},\n"
        "\t\tMediaOut1 = Saver {\n"
        "\t\t\tInputs = {\n"
        "\t\t\t\tIndex = Input { Value = FuID { \"0\" }, },\n"
        "\t\t\t\tInput = Input {\n"
        "\t\t\t\t\tSourceOp = \"MediaIn1\",\n"
        "\t\t\t\t\tSource = \"Output\",\n"
        "\t\t\t\t},\n"
        "\t\t\t},\n"
        "\t\t\tViewInfo = OperatorInfo { Pos = { 220, 0 } },\n"
        "\t\t},\n"
        "\t},\n"
        "}\n";
    return text;
}

}  // namespace cv::resolve
