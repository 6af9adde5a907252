#pragma once
// Texts and lists the page hands to the program, with a bound no real value
// reaches: a longer one is refused while the arguments are read, with the
// reader's clear words, before anything is stored or looked at. Each is a
// std::string or std::vector itself, so handlers take them as they are.
#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/path_text.h"

namespace cv {

// A path: the longest the system takes (PATH_MAX).
inline constexpr size_t kMaxPathBytes = 4096;
// A name or an identifier the program or the user gave.
inline constexpr size_t kMaxNameBytes = 1024;
// Paths or identifiers in one call: more than a library's drop or selection.
inline constexpr size_t kMaxListItems = 100'000;
// An address (signed download addresses run to a few kilobytes).
inline constexpr size_t kMaxUrlBytes = 8192;
// A text the user writes (a search, a message, a caption).
inline constexpr size_t kMaxMessageBytes = 64 * 1024;
// A picture sent as its data (base64 or a data address), within the page
// server's 64 MiB request.
inline constexpr size_t kMaxPictureDataBytes = 48 * 1024 * 1024;

template <size_t N>
struct BoundedText : std::string {
    using std::string::string;
    BoundedText() = default;
    BoundedText(std::string s) : std::string(std::move(s)) {}  // NOLINT: a text is one
    // A path's text goes where a path does (the library's path takes no
    // class derived from a string by itself).
    operator std::filesystem::path() const {  // NOLINT: a text is one
        return std::filesystem::path(static_cast<const std::string&>(*this));
    }
};

// At most `Count` texts of at most `Each` bytes.
template <size_t Count, size_t Each>
struct BoundedTexts : std::vector<std::string> {
    using std::vector<std::string>::vector;
    BoundedTexts() = default;
    BoundedTexts(std::vector<std::string> v) : std::vector<std::string>(std::move(v)) {}  // NOLINT
};

// A path the page sends in its lossless text form, held as its bytes.
struct BoundedPath : PathBytes {
    using PathBytes::PathBytes;
    BoundedPath() = default;
    BoundedPath(PathBytes p) : PathBytes(std::move(p)) {}  // NOLINT: a path is one
};
struct BoundedPaths : std::vector<PathBytes> {
    using std::vector<PathBytes>::vector;
    BoundedPaths() = default;
};

using PathText = BoundedText<kMaxPathBytes>;
using NameText = BoundedText<kMaxNameBytes>;
using UrlText = BoundedText<kMaxUrlBytes>;
using MessageText = BoundedText<kMaxMessageBytes>;
using PictureData = BoundedText<kMaxPictureDataBytes>;
using PathList = BoundedTexts<kMaxListItems, kMaxPathBytes>;
using NameList = BoundedTexts<kMaxListItems, kMaxNameBytes>;

}  // namespace cv

namespace cv::json {

template <size_t N>
struct Codec<BoundedText<N>> {
    static std::string expected() { return "a string of at most " + std::to_string(N) + " bytes"; }
    static Result<BoundedText<N>> decode(const Json& v) {
        if (!v.is_string()) return fail(invalid_type(v, "a string"));
        const auto& s = v.get_ref<const std::string&>();
        if (s.size() > N) return fail(invalid_length(s.size(), expected()));
        return BoundedText<N>(s);
    }
    static Json encode(const BoundedText<N>& v) { return static_cast<const std::string&>(v); }
};

template <size_t Count, size_t Each>
struct Codec<BoundedTexts<Count, Each>> {
    static std::string expected() {
        return "a sequence of at most " + std::to_string(Count) + " elements";
    }
    static Result<BoundedTexts<Count, Each>> decode(const Json& v) {
        if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
        if (v.size() > Count) return fail(invalid_length(v.size(), expected()));
        BoundedTexts<Count, Each> out;
        out.reserve(v.size());
        for (const auto& e : v) {
            auto text = Codec<BoundedText<Each>>::decode(e);
            if (!text) return fail(std::move(text.error()));
            out.push_back(std::move(*text));
        }
        return out;
    }
    static Json encode(const BoundedTexts<Count, Each>& v) {
        return Codec<std::vector<std::string>>::encode(v);
    }
};

template <>
struct Codec<BoundedPath> {
    static std::string expected() {
        return "a path of at most " + std::to_string(kMaxPathBytes) + " bytes";
    }
    static Result<BoundedPath> decode(const Json& v) {
        auto path = Codec<PathBytes>::decode(v);
        if (!path) return fail(std::move(path.error()));
        if (path->size() > kMaxPathBytes) return fail(invalid_length(path->size(), expected()));
        return BoundedPath(std::move(*path));
    }
    static Json encode(const BoundedPath& v) { return Codec<PathBytes>::encode(v); }
};

template <>
struct Codec<BoundedPaths> {
    static std::string expected() {
        return "a sequence of at most " + std::to_string(kMaxListItems) + " elements";
    }
    static Result<BoundedPaths> decode(const Json& v) {
        if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
        if (v.size() > kMaxListItems) return fail(invalid_length(v.size(), expected()));
        BoundedPaths out;
        out.reserve(v.size());
        for (const auto& e : v) {
            auto path = Codec<BoundedPath>::decode(e);
            if (!path) return fail(std::move(path.error()));
            out.push_back(std::move(*path));
        }
        return out;
    }
    static Json encode(const BoundedPaths& v) { return Codec<std::vector<PathBytes>>::encode(v); }
};

}  // namespace cv::json
