#pragma once
// The footage inbox's settings: the key "inbox" of footage.json, written
// after the library's own keys. Read strictly (a wrong type, a null, a
// repeated key or a pair of another length fails footage.json as a whole);
// unknown keys are skipped and leave with the next save.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/json.h"

namespace cv::footage {

// A text with a time: [text, unix seconds] in the file.
struct StampedText {
    std::string text;
    uint64_t at = 0;
    bool operator==(const StampedText&) const = default;
};

struct InboxConf {
    bool clip_off = false;
    std::vector<std::string> dirs;              // added folders, in the order added
    std::map<std::string, std::string> orders;  // project name -> chosen folder ("" = none)
    std::vector<StampedText> picked;            // dropped files and drop times, oldest first
    std::vector<std::string> off;               // switched-off kinds
    std::vector<StampedText> hidden;            // hidden item ids and when
    bool operator==(const InboxConf&) const = default;
};

inline auto json_record(InboxConf*) {
    using namespace json;
    using I = InboxConf;
    return record<I>("InboxConf", field("clip_off", &I::clip_off), field("dirs", &I::dirs),
                     field("orders", &I::orders), field("picked", &I::picked),
                     field("off", &I::off), field("hidden", &I::hidden));
}

}  // namespace cv::footage

namespace cv::json {

template <>
struct Codec<footage::StampedText> {
    static std::string expected() { return "a pair of a string and an unsigned number"; }
    static Result<footage::StampedText> decode(const Json& v) {
        if (!v.is_array()) return fail(invalid_type(v, expected()));
        if (v.size() != 2) return fail(invalid_length(v.size(), "an array of 2 elements"));
        auto text = Codec<std::string>::decode(v[0]);
        if (!text) return fail(std::move(text.error()));
        auto at = Codec<uint64_t>::decode(v[1]);
        if (!at) return fail(std::move(at.error()));
        return footage::StampedText{std::move(*text), *at};
    }
    static Json encode(const footage::StampedText& p) { return Json::array({p.text, p.at}); }
};

}  // namespace cv::json
