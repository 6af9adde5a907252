#pragma once
// Loose reading of JSON that has no record of its own (a tool's description,
// a reply's optional parts, a state file kept as it was written): a key that
// is missing or of another kind reads as absent.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace cv::json {

// The value at `key`; none when `object` is not an object or lacks the key.
inline const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The string at `key`, else empty.
inline std::string text_of(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

// A non-negative JSON integer at `key` that fits, else none.
inline std::optional<uint64_t> unsigned_of(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) return v->get<uint64_t>();
    if (v->is_number_integer() && v->get<int64_t>() >= 0) return uint64_t(v->get<int64_t>());
    return std::nullopt;
}

}  // namespace cv::json
