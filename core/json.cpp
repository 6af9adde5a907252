#include "core/json.h"

#include <unordered_set>

namespace cv::json {

namespace {
std::string reader_message(const std::exception& e) {
    // nlohmann prefixes "[json.exception.parse_error.101] "; the rest is the text.
    std::string s = e.what();
    if (!s.empty() && s[0] == '[') {
        auto end = s.find("] ");
        if (end != std::string::npos) s.erase(0, end + 2);
    }
    return s;
}
}  // namespace

Result<Json> parse(std::string_view text) {
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
        return fail("parse error at line 1, column 1: byte-order mark is not allowed");

    struct Frame {
        std::unordered_set<std::string> seen;
        std::vector<std::string> repeated;
    };
    std::vector<Frame> stack;
    auto callback = [&](int, Json::parse_event_t event, Json& parsed) -> bool {
        switch (event) {
            case Json::parse_event_t::object_start:
                stack.emplace_back();
                break;
            case Json::parse_event_t::key: {
                auto& frame = stack.back();
                auto key = parsed.get<std::string>();
                if (!frame.seen.insert(key).second) frame.repeated.push_back(std::move(key));
                break;
            }
            case Json::parse_event_t::object_end:
                if (!stack.back().repeated.empty()) parsed[dup_mark()] = stack.back().repeated;
                stack.pop_back();
                break;
            default:
                break;
        }
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), callback, true, false);
    } catch (const std::exception& e) {
        return fail(reader_message(e));
    }
}

std::string dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string describe(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return v.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "integer `" + v.dump() + "`";
        case Json::value_t::number_float:
            return "floating point `" + v.dump() + "`";
        case Json::value_t::string:
            return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

std::string invalid_type(const Json& found, std::string_view expected) {
    return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}
std::string invalid_value(const Json& found, std::string_view expected) {
    return "invalid value: " + describe(found) + ", expected " + std::string(expected);
}
std::string missing_field(std::string_view key) {
    return "missing field `" + std::string(key) + "`";
}
std::string duplicate_field(std::string_view key) {
    return "duplicate field `" + std::string(key) + "`";
}
std::string invalid_length(size_t length, std::string_view expected) {
    return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

Json without_marks(const Json& value) {
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& e : value) out.push_back(without_marks(e));
        return out;
    }
    if (value.is_object()) {
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it)
            if (it.key() != dup_mark()) out[it.key()] = without_marks(it.value());
        return out;
    }
    return value;
}

double widen_f32(float value) {
    char buf[48];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    double out = value;
    std::from_chars(buf, r.ptr, out);
    return out;
}

namespace detail {
bool has_duplicate(const Json& object, std::string_view key) {
    auto it = object.find(dup_mark());
    if (it == object.end() || !it->is_array()) return false;
    for (const auto& k : *it)
        if (k.is_string() && k.get_ref<const std::string&>() == key) return true;
    return false;
}
}  // namespace detail

}  // namespace cv::json
