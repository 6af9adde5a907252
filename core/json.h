#pragma once
// The JSON record codec. A record declares its JSON form once, next to the
// struct, as a list of fields:
//
//     struct WinUpd { std::string version; std::string url; ... };
//     inline auto json_record(WinUpd*) {
//         using namespace cv::json;
//         return record<WinUpd>("WinUpd", field("version", &WinUpd::version, required),
//                               field("url", &WinUpd::url), ...);
//     }
//
// `json_record` is found by argument-dependent lookup, so it lives in the
// record's own namespace. From that one list the codec reads strictly (kinds,
// integer ranges, duplicate keys, object or array form) and writes compactly in
// field order. Error texts follow one reader's wording throughout: "invalid
// type: null, expected struct Config", "missing field `url`", ...
#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/json_object.h"
#include "core/result.h"

namespace cv {

// Object keys keep their insertion order, so replies and files come out in
// the order the code builds them; large objects look keys up by hash.
using Json = nlohmann::basic_json<json::IndexedMap>;

namespace json {

// Deepest nesting of arrays and objects parse() accepts.
inline constexpr size_t kMaxDepth = 512;

// Parses one JSON document: whitespace may surround the value, anything else
// after it (a NUL byte included) fails, a leading byte-order mark fails, and
// so does nesting deeper than kMaxDepth. Objects that name a key twice keep
// the last value and carry a hidden mark that record reading turns into
// "duplicate field" (maps ignore it: their last value wins).
Result<Json> parse(std::string_view text);

// What a damaged document held before its damage: every value read up to
// the point where the text stops being JSON (a file cut short, a stray
// byte), the objects and arrays open there closed, a key whose value was
// cut holding null. Null when nothing could be read. For salvaging a
// store, never for reading one.
Json parse_salvage(std::string_view text);

// Compact text: no whitespace, non-ASCII as UTF-8, invalid UTF-8 replaced.
std::string dump(const Json& value);
// The same text appended to `out` (a reply frame built around a value
// without copying it); a few closing bytes appended after a large text fit
// without a copy.
void dump_to(std::string& out, const Json& value);

// The hidden key that parse() adds to objects with a repeated key.
inline const std::string& dup_mark() {
    static const std::string mark(
        "\x01"
        "dup");
    return mark;
}

// What a value is, in the reader's words: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const Json& value);
std::string invalid_type(const Json& found, std::string_view expected);
std::string invalid_value(const Json& found, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string invalid_length(size_t length, std::string_view expected);

// `value` without the duplicate marks of parse(). Walks without recursion,
// so a value of any depth is safe.
Json without_marks(const Json& value);
Json without_marks(Json&& value);

// The double whose shortest decimal form equals the shortest decimal form of
// the float, so a float field written as JSON reads "0.3", not "0.30000001...".
double widen_f32(float value);

// ---- fields and records -------------------------------------------------

struct Required {};
inline constexpr Required required{};
// Written only when it differs from the member type's zero value (an absent
// optional, a false flag); a missing key reads as that value.
struct OmitDefault {};
inline constexpr OmitDefault omit_default{};

template <class C, class M>
struct Field {
    std::string_view key;
    M C::*member;
    bool is_required;
    M when_missing;
    bool omit_default = false;
};

// Missing key: the member type's zero value (none for optionals).
template <class C, class M>
Field<C, M> field(std::string_view key, M C::*member) {
    return {key, member, false, M{}};
}
// Missing key: "missing field" error.
template <class C, class M>
Field<C, M> field(std::string_view key, M C::*member, Required) {
    return {key, member, true, M{}};
}
// Missing key: the zero value, which is also left out when writing.
template <class C, class M>
Field<C, M> field(std::string_view key, M C::*member, OmitDefault) {
    return {key, member, false, M{}, true};
}
// Missing key: the given value.
template <class C, class M, class V>
requires std::constructible_from<M, V> Field<C, M> field(std::string_view key, M C::*member,
                                                         V&& when_missing) {
    return {key, member, false, M(std::forward<V>(when_missing))};
}

// How a record reads and writes: as an object, also read from an array of
// its values in field order (allowed), never from an array (refused), or
// read from either and written as the array of its values (written).
enum class ArrayForm { allowed, refused, written };

template <class C, class... F>
struct RecordDef {
    std::string_view name;
    std::tuple<F...> fields;
    ArrayForm array_form = ArrayForm::allowed;
};

template <class C, class... F>
RecordDef<C, F...> record(std::string_view name, F... fields) {
    return {name, std::tuple<F...>(std::move(fields)...), ArrayForm::allowed};
}
template <class C, class... F>
RecordDef<C, F...> record(std::string_view name, ArrayForm form, F... fields) {
    return {name, std::tuple<F...>(std::move(fields)...), form};
}

template <class T>
concept IsRecord = requires {
    json_record(static_cast<T*>(nullptr));
};

template <IsRecord T>
const auto& record_def() {
    static const auto def = json_record(static_cast<T*>(nullptr));
    return def;
}

// ---- value codecs ---------------------------------------------------------

template <class T>
struct Codec;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <>
struct Codec<bool> {
    static std::string expected() { return "a boolean"; }
    static Result<bool> decode(const Json& v) {
        if (!v.is_boolean()) return fail(invalid_type(v, expected()));
        return v.get<bool>();
    }
    static Json encode(bool v) { return v; }
};

template <>
struct Codec<std::string> {
    static std::string expected() { return "a string"; }
    static Result<std::string> decode(const Json& v) {
        if (!v.is_string()) return fail(invalid_type(v, expected()));
        return v.get<std::string>();
    }
    static Json encode(const std::string& v) { return v; }
};

template <class I>
requires(std::integral<I> && !std::same_as<I, bool>) struct Codec<I> {
    static std::string expected() {
        return std::string(std::is_signed_v<I> ? "i" : "u") + std::to_string(sizeof(I) * 8);
    }
    static Result<I> decode(const Json& v) {
        if (v.is_number_unsigned()) {
            auto u = v.get<uint64_t>();
            if (u > static_cast<uint64_t>(std::numeric_limits<I>::max()))
                return fail(invalid_value(v, expected()));
            return static_cast<I>(u);
        }
        if (v.is_number_integer()) {
            auto s = v.get<int64_t>();
            if constexpr (std::is_signed_v<I>) {
                if (s < static_cast<int64_t>(std::numeric_limits<I>::min()) ||
                    s > static_cast<int64_t>(std::numeric_limits<I>::max()))
                    return fail(invalid_value(v, expected()));
            } else {
                if (s < 0 || static_cast<uint64_t>(s) > std::numeric_limits<I>::max())
                    return fail(invalid_value(v, expected()));
            }
            return static_cast<I>(s);
        }
        return fail(invalid_type(v, expected()));
    }
    static Json encode(I v) { return v; }
};

template <>
struct Codec<float> {
    static std::string expected() { return "f32"; }
    static Result<float> decode(const Json& v) {
        if (!v.is_number()) return fail(invalid_type(v, expected()));
        return static_cast<float>(v.get<double>());
    }
    static Json encode(float v) { return std::isfinite(v) ? widen_f32(v) : 0.0; }
};

template <>
struct Codec<double> {
    static std::string expected() { return "f64"; }
    static Result<double> decode(const Json& v) {
        if (!v.is_number()) return fail(invalid_type(v, expected()));
        return v.get<double>();
    }
    static Json encode(double v) { return std::isfinite(v) ? v : 0.0; }
};

template <>
struct Codec<Json> {
    static std::string expected() { return "any valid JSON value"; }
    static Result<Json> decode(const Json& v) { return without_marks(v); }
    static Json encode(const Json& v) { return v; }
};

template <class T>
struct Codec<std::optional<T>> {
    static std::string expected() { return "option"; }
    static Result<std::optional<T>> decode(const Json& v) {
        if (v.is_null()) return std::optional<T>{};
        auto r = Codec<T>::decode(v);
        if (!r) return fail(std::move(r.error()));
        return std::optional<T>(std::move(*r));
    }
    static Json encode(const std::optional<T>& v) {
        return v ? Codec<T>::encode(*v) : Json(nullptr);
    }
};

template <class Seq>
struct SeqCodec {
    using T = typename Seq::value_type;
    static std::string expected() { return "a sequence"; }
    static Result<Seq> decode(const Json& v) {
        if (!v.is_array()) return fail(invalid_type(v, expected()));
        Seq out;
        for (const auto& e : v) {
            auto r = Codec<T>::decode(e);
            if (!r) return fail(std::move(r.error()));
            if constexpr (requires { out.push_back(std::move(*r)); })
                out.push_back(std::move(*r));
            else
                out.insert(std::move(*r));
        }
        return out;
    }
    static Json encode(const Seq& v) {
        Json a = Json::array();
        for (const auto& e : v) a.push_back(Codec<T>::encode(e));
        return a;
    }
};
template <class T>
struct Codec<std::vector<T>> : SeqCodec<std::vector<T>> {};
template <class T>
struct Codec<std::set<T>> : SeqCodec<std::set<T>> {};
template <class T>
struct Codec<std::unordered_set<T>> : SeqCodec<std::unordered_set<T>> {};

template <class Map>
struct MapCodec {
    using T = typename Map::mapped_type;
    static std::string expected() { return "a map"; }
    static Result<Map> decode(const Json& v) {
        if (!v.is_object()) return fail(invalid_type(v, expected()));
        Map out;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (it.key() == dup_mark()) continue;
            auto r = Codec<T>::decode(it.value());
            if (!r) return fail(std::move(r.error()));
            out.insert_or_assign(it.key(), std::move(*r));
        }
        return out;
    }
    static Json encode(const Map& v) {
        Json o = Json::object();
        for (const auto& [k, e] : v) o[k] = Codec<T>::encode(e);
        return o;
    }
};
template <class T>
struct Codec<std::map<std::string, T>> : MapCodec<std::map<std::string, T>> {};
template <class T>
struct Codec<std::unordered_map<std::string, T>> : MapCodec<std::unordered_map<std::string, T>> {};

namespace detail {
bool has_duplicate(const Json& object, std::string_view key);
}

template <IsRecord C>
struct Codec<C> {
    static std::string expected() { return "struct " + std::string(record_def<C>().name); }

    static Result<C> decode(const Json& v) {
        const auto& def = record_def<C>();
        C out{};
        std::string err;
        if (v.is_object()) {
            std::apply([&](const auto&... f) { (read_key(v, f, out, err) && ...); }, def.fields);
        } else if (v.is_array() && def.array_form != ArrayForm::refused) {
            constexpr size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(def.fields)>>;
            if (v.size() > n) return fail(invalid_length(v.size(), "fewer elements in array"));
            size_t i = 0;
            std::apply([&](const auto&... f) { (read_index(v, i++, f, out, err) && ...); },
                       def.fields);
        } else {
            return fail(invalid_type(v, expected()));
        }
        if (!err.empty()) return fail(std::move(err));
        return out;
    }

    // An object read key by key: a key that does not read (a wrong kind, a
    // value out of range, a duplicate) takes its value in `defaults` alone
    // and is named in `fallen` with the reason; the other keys are kept.
    static Result<C> decode_each(const Json& v, const C& defaults,
                                 std::vector<std::string>& fallen) {
        if (!v.is_object()) return fail(invalid_type(v, expected()));
        C out{};
        std::apply(
            [&](const auto&... f) {
                (
                    [&] {
                        std::string err;
                        if (read_key(v, f, out, err)) return;
                        out.*(f.member) = defaults.*(f.member);
                        fallen.push_back(std::string(f.key) + ": " + err);
                    }(),
                    ...);
            },
            def_fields());
        return out;
    }

    static Json encode(const C& value) {
        const auto& def = record_def<C>();
        if (def.array_form == ArrayForm::written) {
            Json a = Json::array();
            std::apply([&](const auto&... f) { (a.push_back(value_of(f, value)), ...); },
                       def.fields);
            return a;
        }
        Json o = Json::object();
        std::apply([&](const auto&... f) { (write_key(o, f, value), ...); }, def.fields);
        return o;
    }

  private:
    static const auto& def_fields() { return record_def<C>().fields; }

    template <class F>
    static bool read_key(const Json& v, const F& f, C& out, std::string& err) {
        using M = std::remove_cvref_t<decltype(out.*(f.member))>;
        if (detail::has_duplicate(v, f.key)) {
            err = duplicate_field(f.key);
            return false;
        }
        auto it = v.find(f.key);
        if (it == v.end()) {
            if (f.is_required && !IsOptional<M>::value) {
                err = missing_field(f.key);
                return false;
            }
            out.*(f.member) = f.when_missing;
            return true;
        }
        auto r = Codec<M>::decode(*it);
        if (!r) {
            err = std::move(r.error());
            return false;
        }
        out.*(f.member) = std::move(*r);
        return true;
    }

    template <class F>
    static bool read_index(const Json& v, size_t i, const F& f, C& out, std::string& err) {
        using M = std::remove_cvref_t<decltype(out.*(f.member))>;
        if (i >= v.size()) {
            if (f.is_required) {
                constexpr size_t n =
                    std::tuple_size_v<std::remove_cvref_t<decltype(record_def<C>().fields)>>;
                err = invalid_length(i, expected() + " with " + std::to_string(n) + " elements");
                return false;
            }
            out.*(f.member) = f.when_missing;
            return true;
        }
        auto r = Codec<M>::decode(v[i]);
        if (!r) {
            err = std::move(r.error());
            return false;
        }
        out.*(f.member) = std::move(*r);
        return true;
    }

    template <class F>
    static Json value_of(const F& f, const C& value) {
        using M = std::remove_cvref_t<decltype(value.*(f.member))>;
        const M& m = value.*(f.member);
        if constexpr (std::is_floating_point_v<M>) {
            // A non-finite float would make the file unreadable: store the
            // field's value when missing instead.
            return Codec<M>::encode(std::isfinite(m) ? m : f.when_missing);
        } else {
            return Codec<M>::encode(m);
        }
    }

    template <class F>
    static void write_key(Json& o, const F& f, const C& value) {
        using M = std::remove_cvref_t<decltype(value.*(f.member))>;
        if constexpr (IsOptional<M>::value) {
            if (f.omit_default && !(value.*(f.member))) return;
        } else if constexpr (std::is_arithmetic_v<M> || std::same_as<M, std::string>) {
            if (f.omit_default && value.*(f.member) == f.when_missing) return;
        }
        o[std::string(f.key)] = value_of(f, value);
    }
};

// ---- entry points -------------------------------------------------------

template <class T>
Result<T> decode(const Json& value) {
    return Codec<T>::decode(value);
}

template <class T>
Result<T> decode_text(std::string_view text) {
    auto v = parse(text);
    if (!v) return fail(std::move(v.error()));
    return Codec<T>::decode(*v);
}

// A record read key by key (see Codec<C>::decode_each).
template <IsRecord T>
Result<T> decode_each_key(const Json& value, const T& defaults, std::vector<std::string>& fallen) {
    return Codec<T>::decode_each(value, defaults, fallen);
}

template <class T>
Json to_json(const T& value) {
    return Codec<T>::encode(value);
}

// One line, no whitespace, fields in declaration order.
template <class T>
std::string encode(const T& value) {
    return dump(Codec<T>::encode(value));
}

}  // namespace json
}  // namespace cv
