#include "color/foundation.h"

#include <charconv>
#include <cstdio>
#include <system_error>

#include "core/folders.h"
#include "core/text.h"
#include "platform/environment.h"
#include "resolve/folders.h"
#include "resolve/fuscript_once.h"

namespace cv::color {

// Snippet texts, embedded at build time (color/lua/).
std::string_view prelude_lua();
std::string_view state_lua();
std::string_view node_lua();
std::string_view lut_refresh_lua();
std::string_view adj_clip_lua();

namespace {

// Replaces each "@@KEY@@" of the template once, left to right; spliced
// values are never scanned again.
std::string splice(std::string_view tmpl,
                   std::initializer_list<std::pair<std::string_view, std::string>> values) {
    std::string out;
    out.reserve(tmpl.size() + 256);
    size_t pos = 0;
    while (pos < tmpl.size()) {
        size_t at = tmpl.find("@@", pos);
        if (at == std::string_view::npos) break;
        size_t end = tmpl.find("@@", at + 2);
        if (end == std::string_view::npos) break;
        std::string_view key = tmpl.substr(at + 2, end - at - 2);
        const std::string* value = nullptr;
        for (const auto& [k, v] : values)
            if (k == key) value = &v;
        out.append(tmpl.substr(pos, at - pos));
        if (value) {
            out.append(*value);
        } else {
            out.append(tmpl.substr(at, end + 2 - at));
        }
        pos = end + 2;
    }
    out.append(tmpl.substr(pos));
    return out;
}

std::string with_prelude(std::string body) {
    std::string out(snippet_prelude());
    out += body;
    return out;
}

}  // namespace

std::optional<fs::path> color_work_dir(std::string_view sub) {
    auto root = studio_data_dir();
    if (!root) return std::nullopt;
    fs::path dir = *root / "color";
    if (!sub.empty()) dir /= fs::path(std::string(sub));
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir, ec)) return std::nullopt;
    return dir;
}

std::optional<fs::path> resolve_lut_dir() {
    fs::path dir;
    if (auto v = platform::env_text("CV_RESOLVE_LUT_DIR")) {
        dir = *v;
    } else if (auto user = resolve::resolve_user_dir()) {
        dir = *user / "LUT";
    } else {
        return std::nullopt;
    }
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return std::nullopt;
    return dir;
}

std::string lua_long_string(std::string_view value) {
    // Level 2 as a rule; higher only when the value would end the string
    // early (it holds the mark, or ends so that value + mark holds it).
    for (size_t level = 2;; ++level) {
        std::string close = "]" + std::string(level, '=') + "]";
        std::string joined = std::string(value) + close;
        if (joined.find(close) != value.size()) continue;
        std::string out = "[" + std::string(level, '=') + "[";
        if (!value.empty() && (value.front() == '\n' || value.front() == '\r')) out += '\n';
        out += joined;
        return out;
    }
}

SnippetReply parse_snippet_reply(const std::vector<std::string>& lines) {
    SnippetReply reply;
    reply.error = "unknown";
    for (const auto& line : lines) {
        if (line.size() >= 2 && line[0] == 'K' && line[1] == '\t') {
            std::string_view rest = std::string_view(line).substr(2);
            size_t tab = rest.find('\t');
            std::string key(rest.substr(0, tab));
            std::string value =
                tab == std::string_view::npos ? "" : std::string(rest.substr(tab + 1));
            reply.values[key] = value;
        } else if (line == "OK") {
            reply.error.reset();
        } else if (line.size() >= 2 && line[0] == 'E' && line[1] == ' ') {
            reply.error = line.substr(2);
        }
    }
    return reply;
}

std::string_view snippet_prelude() {
    return prelude_lua();
}

std::string build_state_snippet(std::string_view still_path) {
    return with_prelude(splice(state_lua(), {{"PATH", lua_long_string(still_path)}}));
}

std::string build_node_snippet(const NodeSet& s) {
    return with_prelude(splice(node_lua(), {
                                               {"CLIP", lua_long_string(s.clip_id)},
                                               {"TC", lua_long_string(s.tc)},
                                               {"MODE", lua_long_string(s.mode)},
                                               {"SLOPE", lua_long_string(s.slope)},
                                               {"OFFSET", lua_long_string(s.offset)},
                                               {"SAT", lua_long_string(s.sat)},
                                               {"LUT", lua_long_string(s.lut)},
                                               {"FORCE", s.force ? "true" : "false"},
                                               {"NODE", lua_long_string(s.node)},
                                               {"EXPECT", lua_long_string(s.expect_lut)},
                                           }));
}

std::string build_lut_refresh_snippet() {
    return with_prelude(std::string(lut_refresh_lua()));
}

std::string build_adjustment_snippet(const double (&n)[6]) {
    return with_prelude(splice(adj_clip_lua(), {
                                                   {"GR", fixed(n[0], 6)},
                                                   {"GG", fixed(n[1], 6)},
                                                   {"GB", fixed(n[2], 6)},
                                                   {"K", fixed(n[3], 6)},
                                                   {"O", fixed(n[4], 6)},
                                                   {"SAT", fixed(n[5], 6)},
                                               }));
}

std::optional<int64_t> whole_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::string_view digits = text;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    std::string signed_text = (negative ? "-" : "") + std::string(digits);
    int64_t value = 0;
    auto [p, ec] =
        std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
    if (ec != std::errc() || p != signed_text.data() + signed_text.size()) return std::nullopt;
    return value;
}

std::string fixed(double value, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

std::optional<std::string> color_block_reason(const Json& values) {
    auto text = [&](const char* key) -> std::optional<std::string> {
        if (!values.is_object()) return std::nullopt;
        auto it = values.find(key);
        if (it == values.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto clip = text("clipId");
    if (!clip || clip->empty()) return "noclip";
    std::string science = text("colorScienceMode").value_or("");
    if (science == "davinciYRGB") {
        if (text("hdrMasteringOn").value_or("") == "1") return "hdr";
        auto nodes = whole_number(text("nodes").value_or(""));
        if (!nodes || *nodes < 1) return "nograph";
        auto lut = text("lastLut");
        if (lut && !lut->empty()) return "busy_node";
        return std::nullopt;
    }
    if (to_lower(science).find("aces") != std::string::npos) return "aces";
    return "managed";
}

Result<SnippetReply> run_snippet(std::string_view snippet) {
    auto lines = resolve::run_fuscript_once(snippet);
    if (!lines) return fail(lines.error());
    SnippetReply reply = parse_snippet_reply(*lines);
    if (reply.error) return fail(*reply.error);
    return reply;
}

}  // namespace cv::color
