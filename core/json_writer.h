#pragma once
// Writing values as JSON text straight from the records, without building
// the value tree first: a listing of 100,000 rows costs its text, not a tree
// of 100,000 objects besides it. The text is byte for byte what
// dump(to_json(value)) gives (same field order, numbers, escapes, and
// replacement of invalid UTF-8), so readers cannot tell the two apart.
//
//     json::Writer w;
//     w.begin_array();
//     for (const auto& row : rows) w.value(row);
//     w.end_array();
//     return w.take_value();   // a command's reply, sent as written
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json.h"
#include "core/path_text.h"

namespace cv::json {

namespace detail {

// The text is collected in blocks of a fixed size and joined once at the
// end: a text of many megabytes is not copied again at every doubling of
// one growing buffer, and the allocator sees the same few sizes however long
// the text gets. A small text stays in the first, small block. (dump_to's
// sink, which appends to a caller's string.)
class TextBlocks final : public nlohmann::detail::output_adapter_protocol<char> {
  public:
    void write_character(char c) override { write_characters(&c, 1); }
    void write_characters(const char* s, size_t n) override {
        if (blocks_.empty() && head_.size() + n <= kDirect) {
            head_.append(s, n);
            return;
        }
        while (n > 0) {
            if (blocks_.empty() || blocks_.back().size() == kBlock) {
                blocks_.emplace_back();
                blocks_.back().reserve(kBlock);
            }
            std::string& b = blocks_.back();
            const size_t k = std::min(n, kBlock - b.size());
            b.append(s, k);
            s += k;
            n -= k;
        }
    }
    size_t size() const {
        size_t total = head_.size();
        for (const auto& b : blocks_) total += b.size();
        return total;
    }
    // Appends the whole text to `out`, with `spare` bytes of room left after
    // it, and empties the blocks (each freed as soon as it is copied).
    template <class Out>
    void move_to(Out& out, size_t spare = 0) {
        using Byte = typename Out::value_type;
        out.reserve(out.size() + size() + spare);
        auto take = [&](std::string& b) {
            const auto* p = reinterpret_cast<const Byte*>(b.data());
            out.insert(out.end(), p, p + b.size());
            std::string().swap(b);
        };
        take(head_);
        for (auto& b : blocks_) take(b);
        blocks_.clear();
    }

  private:
    static constexpr size_t kDirect = 64 << 10;
    static constexpr size_t kBlock = 1 << 20;
    std::string head_;
    std::vector<std::string> blocks_;
};

// True when `s` goes out unchanged between the quotes: valid UTF-8 with no
// quote, backslash or control character.
bool writes_verbatim(std::string_view s);

// The library's serializer (escapes, broken UTF-8, floating point) writing
// into a Writer's text.
template <class Owner>
class WriterSink final : public nlohmann::detail::output_adapter_protocol<char> {
  public:
    explicit WriterSink(Owner& owner) : owner_(owner) {}
    void write_character(char c) override { owner_.raw(&c, 1); }
    void write_characters(const char* s, size_t n) override { owner_.raw(s, n); }

  private:
    Owner& owner_;
};

}  // namespace detail

// The lists and string-keyed maps the codec writes.
template <class T>
struct IsSequence : std::false_type {};
template <class T>
struct IsSequence<std::vector<T>> : std::true_type {};
template <class T>
struct IsSequence<std::set<T>> : std::true_type {};
template <class T>
struct IsSequence<std::unordered_set<T>> : std::true_type {};

template <class T>
struct IsStringMap : std::false_type {};
template <class T>
struct IsStringMap<std::map<std::string, T>> : std::true_type {};
template <class T>
struct IsStringMap<std::unordered_map<std::string, T>> : std::true_type {};

class Writer {
  public:
    // `expected`: the text's likely size, reserved at once (a listing that
    // knows its last size grows without copying itself).
    explicit Writer(size_t expected = 0)
        : serializer_(std::make_shared<detail::WriterSink<Writer>>(*this), ' ',
                      Json::error_handler_t::replace) {
        if (expected) reserve_text(expected);
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Punctuation. The caller keeps the structure well formed; commas come
    // with comma().
    void begin_array() { put('['); }
    void end_array() { put(']'); }
    void begin_object() { put('{'); }
    void end_object() { put('}'); }
    void comma() { put(','); }
    void key(std::string_view k) {
        string(k);
        put(':');
    }
    // `"k":`, after a comma unless `first`; the common case of a record's
    // members in one step.
    void member(std::string_view k, bool first) { member(k, first, detail::writes_verbatim(k)); }
    // The same for a key already known to go out as it is (`plain`).
    void member(std::string_view k, bool first, bool plain) {
        if (!plain) {
            if (!first) comma();
            return key(k);
        }
        char* p = room(k.size() + 4);
        if (!first) *p++ = ',';
        *p++ = '"';
        std::memcpy(p, k.data(), k.size());
        p += k.size();
        *p++ = '"';
        *p++ = ':';
        used_ = static_cast<size_t>(p - reinterpret_cast<char*>(text_.data()));
    }

    void null() { put("null"); }
    void boolean(bool v) { put(v ? std::string_view("true") : std::string_view("false")); }
    void string(std::string_view s) {
        if (detail::writes_verbatim(s)) {
            quoted(s);
        } else {
            // Escapes and the replacement of broken UTF-8: the library's own.
            serializer_.dump(Json(std::string(s)), false, false, 0);
        }
    }
    // A path's bytes in their text form (path_to_text); nearly every path
    // is its own text form and goes out without a copy.
    void path(std::string_view bytes) {
        if (detail::writes_verbatim(bytes) && path_is_own_text(bytes)) {
            quoted(bytes);
        } else {
            string(path_to_text(bytes));
        }
    }
    template <class I>
    requires(std::integral<I> && !std::same_as<I, bool>) void integer(I v) {
        char* p = room(24);
        auto r = std::to_chars(p, p + 24, v);
        used_ += static_cast<size_t>(r.ptr - p);
    }
    void number(double v) {
        // Zero, the most common value of a listing's numbers, as the
        // library writes it.
        if (v == 0 && !std::signbit(v)) return put(std::string_view("0.0"));
        serializer_.dump(Json(v), false, false, 0);
    }
    void tree(const Json& v) { serializer_.dump(v, false, false, 0); }

    // Any value the codec writes, in the codec's form.
    template <class T>
    void value(const T& v) {
        using V = std::remove_cvref_t<T>;
        if constexpr (std::same_as<V, bool>) {
            boolean(v);
        } else if constexpr (std::same_as<V, std::string>) {
            string(v);
        } else if constexpr (std::same_as<V, PathBytes>) {
            path(v);
        } else if constexpr (std::integral<V>) {
            integer(v);
        } else if constexpr (std::same_as<V, float>) {
            number(std::isfinite(v) ? widen_f32(v) : 0.0);
        } else if constexpr (std::same_as<V, double>) {
            number(std::isfinite(v) ? v : 0.0);
        } else if constexpr (std::same_as<V, Json>) {
            tree(v);
        } else if constexpr (IsOptional<V>::value) {
            if (v)
                value(*v);
            else
                null();
        } else if constexpr (IsSequence<V>::value) {
            begin_array();
            bool first = true;
            for (const auto& e : v) {
                if (!first) comma();
                first = false;
                value(e);
            }
            end_array();
        } else if constexpr (IsStringMap<V>::value) {
            begin_object();
            bool first = true;
            for (const auto& [k, e] : v) {
                if (!first) comma();
                first = false;
                key(k);
                value(e);
            }
            end_object();
        } else if constexpr (IsRecord<V>) {
            record(v);
        } else {
            tree(Codec<V>::encode(v));
        }
    }

    // A list written element by element: `each(writer, element)` writes one.
    template <class Range, class Each>
    void array(const Range& range, const Each& each) {
        begin_array();
        bool first = true;
        for (const auto& e : range) {
            if (!first) comma();
            first = false;
            each(*this, e);
        }
        end_array();
    }

    size_t size() const { return used_; }
    // The text written so far (valid until the next write).
    std::string_view text() const { return {reinterpret_cast<const char*>(text_.data()), used_}; }

    // The text written so far, and the writer emptied.
    std::string take_text() {
        std::string out(reinterpret_cast<const char*>(text_.data()), used_);
        text_ = {};
        used_ = 0;
        return out;
    }
    // The text as a value that replies and dump() send as it is: the
    // writer's own buffer, not a copy of it.
    Json take_value();

    // Bytes as they are (the serializer's sink).
    void raw(const char* s, size_t n) {
        if (n == 0) return;
        std::memcpy(room(n), s, n);
        used_ += n;
    }

  private:
    void put(char c) {
        *room(1) = c;
        ++used_;
    }
    void put(std::string_view s) { raw(s.data(), s.size()); }
    void quoted(std::string_view s) {
        char* p = room(s.size() + 2);
        *p++ = '"';
        if (!s.empty()) std::memcpy(p, s.data(), s.size());
        p[s.size()] = '"';
        used_ += s.size() + 2;
    }

    // Where the next `n` bytes go; the caller adds what it wrote to used_.
    // The text is one buffer that ends up as the reply itself; it grows
    // within what is reserved a step at a time, so little is touched ahead.
    char* room(size_t n) {
        if (text_.size() - used_ < n) grow(n);
        return reinterpret_cast<char*>(text_.data()) + used_;
    }
    void grow(size_t n) {
        static constexpr size_t kStep = 64 << 10;
        const size_t want = used_ + n;
        if (want > text_.capacity()) reserve_text(std::max(want, text_.capacity() * 2));
        text_.resize(std::min(text_.capacity(), std::max(want, used_ + kStep)));
    }

    // Reserves room for `bytes`; a large buffer asks for huge pages, since
    // faulting in a listing's tens of megabytes 4 KiB at a time costs more
    // than writing them.
    void reserve_text(size_t bytes);

    template <class C>
    void record(const C& v) {
        const auto& def = record_def<C>();
        if (def.array_form == ArrayForm::written) {
            begin_array();
            bool first = true;
            std::apply(
                [&](const auto&... f) {
                    ((first ? void(first = false) : comma(), field_value(f, v)), ...);
                },
                def.fields);
            end_array();
            return;
        }
        // A record's keys are its own constants: looked at once per type,
        // not once per row of a listing.
        static const bool plain_keys = std::apply(
            [](const auto&... f) { return (detail::writes_verbatim(f.key) && ...); }, def.fields);
        begin_object();
        bool first = true;
        std::apply([&](const auto&... f) { (field_entry(f, v, first, plain_keys), ...); },
                   def.fields);
        end_object();
    }

    template <class F, class C>
    void field_value(const F& f, const C& v) {
        using M = std::remove_cvref_t<decltype(v.*(f.member))>;
        const M& m = v.*(f.member);
        if constexpr (std::is_floating_point_v<M>)
            value(std::isfinite(m) ? m : f.when_missing);
        else
            value(m);
    }

    template <class F, class C>
    void field_entry(const F& f, const C& v, bool& first, bool plain_key) {
        using M = std::remove_cvref_t<decltype(v.*(f.member))>;
        if constexpr (IsOptional<M>::value) {
            if (f.omit_default && !(v.*(f.member))) return;
        } else if constexpr (std::is_arithmetic_v<M> || std::same_as<M, std::string>) {
            if (f.omit_default && v.*(f.member) == f.when_missing) return;
        }
        member(f.key, first, plain_key);
        first = false;
        field_value(f, v);
    }

    std::vector<std::uint8_t> text_;  // size(): the room made so far
    size_t used_ = 0;
    nlohmann::detail::serializer<Json> serializer_;
};

// `value` written as JSON text, ready to send.
template <class T>
Json written(const T& value) {
    Writer w;
    w.value(value);
    return w.take_value();
}

// The same text as encode(value), written without the tree.
template <class T>
std::string written_text(const T& value) {
    Writer w;
    w.value(value);
    return w.take_text();
}

// Whether `value` holds text from a Writer (take_value) rather than a tree.
bool is_written(const Json& value);
// The tree of a written value (parsed back); any other value as it is.
Json expand(const Json& value);

}  // namespace cv::json
