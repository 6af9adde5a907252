#include "resolve/console.h"

#include <cstdlib>
#include <system_error>

#include "core/files.h"
#include "core/text.h"
#include "resolve/effects_apply.h"

namespace cv::resolve {

namespace {

bool reads_as_float(std::string_view s) {
    s = trim_ascii(s);
    if (s.empty()) return false;
    std::string copy(s);
    char* end = nullptr;
    std::strtod(copy.c_str(), &end);
    return end == copy.c_str() + copy.size();
}

bool is_point_text(const std::string& s) {
    size_t comma = s.find(',');
    if (comma == std::string::npos || s.find(',', comma + 1) != std::string::npos) return false;
    return reads_as_float(std::string_view(s).substr(0, comma)) &&
           reads_as_float(std::string_view(s).substr(comma + 1));
}

std::string track_line(std::optional<int64_t> track) {
    return track ? "TRACK=" + std::to_string(*track) + "\n" : "";
}

// Creates the bridge folder and writes one channel file whole. The bridge
// reads a channel file whole into Resolve's own Lua: a file past the bound
// is refused before anything is written.
Status write_channel(const Result<fs::path>& bridge, const char* name, const std::string& text) {
    if (!bridge) return fail(bridge.error());
    if (text.size() > kMaxChannelBytes)
        return fail("слишком длинный текст для DaVinci: " + std::to_string(text.size()) +
                    " байт, можно до " + std::to_string(kMaxChannelBytes));
    if (auto made = ensure_folder(*bridge); !made) return made;
    return write_file_atomic(*bridge / name, text);
}

}  // namespace

std::string param_value_text(const Json& value) {
    if (value.is_number()) return json::dump(value);
    if (value.is_string()) {
        const std::string& s = value.get_ref<const std::string&>();
        if (is_point_text(s)) return s;
        std::string out = "s:";
        for (char c : s) {
            if (c == '\r') continue;
            if (c == '\n')
                out += "\\n";
            else
                out += c;
        }
        return out;
    }
    return json::dump(value);
}

namespace {

// A name that goes on a line of its own in a channel file: a line break in
// it would add lines the bridge takes for keys of their own.
Status one_line(const std::string& text) {
    if (text.find_first_of("\r\n") != std::string::npos)
        return fail("имя узла с переводом строки: " + utf8_lossy(text.substr(0, 40)));
    return {};
}

}  // namespace

std::string param_file_text(const std::string& seq, const std::string& node,
                            const std::vector<ParamSet>& params, std::optional<int64_t> track) {
    std::string text = "SEQ=" + seq + "\nNODE=" + node + "\n" + track_line(track);
    for (const auto& p : params) text += "SET=" + p.id + "|" + param_value_text(p.value) + "\n";
    return text;
}

std::string console_seq() {
    return std::to_string(request_clock_now().value_or(0));
}

Status davinci_set_params(const Result<fs::path>& bridge, const std::string& node,
                          const std::vector<ParamSet>& params, std::optional<int64_t> track) {
    if (!bridge) return fail(bridge.error());
    if (auto ok = one_line(node); !ok) return ok;
    for (const auto& p : params)
        if (auto ok = one_line(p.id); !ok) return ok;
    return write_channel(bridge, "param.txt", param_file_text(console_seq(), node, params, track));
}

Result<std::string> davinci_list_request(const Result<fs::path>& bridge) {
    if (!bridge) return fail(bridge.error());
    std::string seq = console_seq();
    if (auto made = ensure_folder(*bridge); !made) return fail(made.error());
    // The old answer goes first, so it is never taken for this request's.
    std::error_code ec;
    fs::remove(*bridge / "clip_effects.json", ec);
    if (auto wrote = write_channel(bridge, "list_req.txt", "SEQ=" + seq + "\n"); !wrote)
        return fail(wrote.error());
    return seq;
}

std::optional<std::string> davinci_list_result(const Result<fs::path>& bridge,
                                               const std::string& seq) {
    if (!bridge) return std::nullopt;
    auto text = read_file(*bridge / "clip_effects.json");
    if (!text) return std::nullopt;
    if (text->find("\"seq\":\"" + seq + "\"") == std::string::npos) return std::nullopt;
    return *text;
}

Status davinci_delete_effect(const Result<fs::path>& bridge, const std::string& node,
                             bool whole_clip, std::optional<int64_t> track) {
    if (!bridge) return fail(bridge.error());
    if (auto ok = one_line(node); !ok) return ok;
    std::string seq = console_seq();
    // A deleted node must not stay named as the last applied one.
    if (auto last = read_file(*bridge / "last_applied.txt");
        last && trim_ascii(*last) == trim_ascii(node)) {
        std::error_code ec;
        fs::remove(*bridge / "last_applied.txt", ec);
    }
    std::string text = "SEQ=" + seq + "\nNODE=" + node + "\n" + (whole_clip ? "MODE=clip\n" : "") +
                       track_line(track);
    return write_channel(bridge, "delete.txt", text);
}

Status davinci_reorder_effects(const Result<fs::path>& bridge,
                               const std::vector<std::string>& nodes,
                               std::optional<int64_t> track) {
    if (!bridge) return fail(bridge.error());
    for (const auto& n : nodes)
        if (auto ok = one_line(n); !ok) return ok;
    std::string text = "SEQ=" + console_seq() + "\n" + track_line(track);
    for (const auto& n : nodes) text += "NODE=" + n + "\n";
    return write_channel(bridge, "reorder.txt", text);
}

Status davinci_write_controls_map(const Result<fs::path>& bridge, const std::string& content) {
    return write_channel(bridge, "controls_map.txt", content);
}

}  // namespace cv::resolve
