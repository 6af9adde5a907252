#pragma once
// Texts and lists the page hands to the program, with a bound no real value
// reaches: a longer one is refused while the arguments are read, with the
// reader's clear words, before anything is stored or looked at. Each is a
// std::string or std::vector itself, so handlers take them as they are.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"

namespace cv {

// A path: the longest the system takes (PATH_MAX).
inline constexpr size_t kMaxPathBytes = 4096;
// A name or an identifier the program or the user gave.
inline constexpr size_t kMaxNameBytes = 1024;
// Paths or identifiers in one call: more than a library's drop or selection.
inline constexpr size_t kMaxListItems = 100'000;

template <size_t N>
struct BoundedText : std::string {
    using std::string::string;
    BoundedText() = default;
    BoundedText(std::string s) : std::string(std::move(s)) {}  // NOLINT: a text is one
};

template <class T, size_t N>
struct BoundedList : std::vector<T> {
    using std::vector<T>::vector;
    BoundedList() = default;
    BoundedList(std::vector<T> v) : std::vector<T>(std::move(v)) {}  // NOLINT: a list is one
};

using PathText = BoundedText<kMaxPathBytes>;
using NameText = BoundedText<kMaxNameBytes>;
using PathList = BoundedList<PathText, kMaxListItems>;
using NameList = BoundedList<NameText, kMaxListItems>;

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

template <class T, size_t N>
struct Codec<BoundedList<T, N>> {
    static std::string expected() {
        return "a sequence of at most " + std::to_string(N) + " elements";
    }
    static Result<BoundedList<T, N>> decode(const Json& v) {
        if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
        if (v.size() > N) return fail(invalid_length(v.size(), expected()));
        auto r = Codec<std::vector<T>>::decode(v);
        if (!r) return fail(std::move(r.error()));
        return BoundedList<T, N>(std::move(*r));
    }
    static Json encode(const BoundedList<T, N>& v) {
        return Codec<std::vector<T>>::encode(v);
    }
};

}  // namespace cv::json
