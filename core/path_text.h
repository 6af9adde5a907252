#pragma once
// File names on Linux are bytes, not text: a name need not be UTF-8. A path
// that travels as JSON (files, replies, events, the preview engine) goes as
// its text form, which keeps every byte:
//  - valid UTF-8 stays as it is;
//  - every other byte b (0x80..0xFF) becomes the character U+10FF00 + b, a
//    private-use character (so U+10FF80..U+10FFFF);
//  - a name that really holds one of those characters has its four bytes
//    written that way too, so reading the text back is never ambiguous.
// Paths that are valid UTF-8 without those characters (nearly all) are
// their own text form.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.h"

namespace cv {

std::string path_to_text(std::string_view bytes);
// Whether valid UTF-8 `bytes` are their own text form (no escape character
// in them): path_to_text(bytes) == bytes.
bool path_is_own_text(std::string_view utf8);
// The bytes a text form stands for; any other text is taken as it is.
std::string path_from_text(std::string_view text);

// A path held as its bytes; its JSON form is path_to_text.
struct PathBytes : std::string {
    using std::string::string;
    PathBytes() = default;
    PathBytes(const std::string& s) : std::string(s) {}
    PathBytes(std::string&& s) : std::string(std::move(s)) {}
    using std::string::operator=;
    PathBytes& operator=(const std::string& s) {
        std::string::operator=(s);
        return *this;
    }
    PathBytes& operator=(std::string&& s) {
        std::string::operator=(std::move(s));
        return *this;
    }
    // The file system takes the bytes as they are.
    operator std::filesystem::path() const {
        return std::filesystem::path(static_cast<const std::string&>(*this));
    }
};

}  // namespace cv

namespace cv::json {

template <>
struct Codec<PathBytes> {
    static std::string expected() { return "a string"; }
    static Result<PathBytes> decode(const Json& v) {
        if (!v.is_string()) return fail(invalid_type(v, expected()));
        return PathBytes(path_from_text(v.get_ref<const std::string&>()));
    }
    static Json encode(const PathBytes& v) { return path_to_text(v); }
};

}  // namespace cv::json
