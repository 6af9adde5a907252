#include "core/json.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/json_writer.h"
#include "core/memory.h"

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

// "parse error at line L, column C: what", as the reader words its own.
std::string error_at(std::string_view text, size_t offset, std::string_view what) {
    size_t line = 1;
    size_t line_start = 0;
    for (size_t i = 0; i < offset && i < text.size(); ++i)
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    return "parse error at line " + std::to_string(line) + ", column " +
           std::to_string(offset - line_start + 1) + ": " + std::string(what);
}

// Where nesting first goes past kMaxDepth (the text is known to get there).
size_t too_deep_offset(std::string_view text) {
    size_t depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxDepth) return i;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return text.size();
}

// Builds the value straight from the reader's events. Each object's keys are
// checked for repeats by the object's own index as they arrive (no separate
// set of seen keys); a repeated key keeps its first place and takes the last
// value, and the object gets the hidden mark naming it.
class Builder {
  public:
    using string_t = Json::string_t;

    explicit Builder(Json& root) : root_(root) {}

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(Json::number_integer_t v) { return put(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return put(v); }
    bool number_float(Json::number_float_t v, const string_t&) { return put(v); }
    bool string(string_t& v) { return put(std::move(v)); }
    bool binary(Json::binary_t& v) { return put(std::move(v)); }

    bool start_object(size_t) {
        if (stack_.size() >= kMaxDepth) return deep();
        stack_.push_back(Frame{put_container(Json::value_t::object), {}});
        return true;
    }
    bool key(string_t& k) {
        Frame& f = stack_.back();
        auto& object = *f.value->get_ptr<Json::object_t*>();
        auto [it, inserted] = object.emplace(std::move(k));
        if (!inserted) f.repeated.push_back(k);  // not moved from: the key was there
        slot_ = &it->second;
        return true;
    }
    bool end_object() {
        Frame& f = stack_.back();
        if (!f.repeated.empty()) (*f.value)[dup_mark()] = std::move(f.repeated);
        stack_.pop_back();
        return true;
    }
    bool start_array(size_t) {
        if (stack_.size() >= kMaxDepth) return deep();
        stack_.push_back(Frame{put_container(Json::value_t::array), {}});
        return true;
    }
    bool end_array() {
        stack_.pop_back();
        return true;
    }
    bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& e) {
        error_ = reader_message(e);
        return false;
    }

    bool too_deep() const { return too_deep_; }
    const std::string& error() const { return error_; }

  private:
    struct Frame {
        Json* value;
        std::vector<std::string> repeated;
    };

    bool deep() {
        too_deep_ = true;
        return false;
    }

    // Where the next value goes: the root, the open array's end, or the slot
    // of the key just read. Open containers stay put while they are open
    // (their parent gets nothing new until they close), so the stack's
    // pointers hold.
    template <class V>
    Json* place(V&& v) {
        if (stack_.empty()) {
            root_ = Json(std::forward<V>(v));
            return &root_;
        }
        Json& parent = *stack_.back().value;
        if (auto* array = parent.get_ptr<Json::array_t*>()) {
            array->emplace_back(std::forward<V>(v));
            return &array->back();
        }
        *slot_ = Json(std::forward<V>(v));
        return slot_;
    }
    template <class V>
    bool put(V&& v) {
        place(std::forward<V>(v));
        return true;
    }
    Json* put_container(Json::value_t kind) { return place(kind); }

    Json& root_;
    std::vector<Frame> stack_;
    Json* slot_ = nullptr;
    bool too_deep_ = false;
    std::string error_;
};

}  // namespace

Result<Json> parse(std::string_view text) {
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
        return fail("parse error at line 1, column 1: byte-order mark is not allowed");

    Json root;
    Builder builder(root);
    bool ok = false;
    try {
        ok = Json::sax_parse(text.data(), text.data() + text.size(), &builder,
                             Json::input_format_t::json, true, false);
    } catch (const std::exception& e) {
        return fail(reader_message(e));
    }
    if (builder.too_deep())
        return fail(error_at(text, too_deep_offset(text),
                             "syntax error while parsing value - nesting deeper than " +
                                 std::to_string(kMaxDepth) + " levels"));
    if (!ok) return fail(builder.error().empty() ? "parse error" : builder.error());
    // The reader takes a NUL byte for the end of the text; anything from
    // there on is not JSON. (Inside a string it already fails as a control
    // character.)
    if (const void* nul = std::memchr(text.data(), 0, text.size()))
        return fail(error_at(text, static_cast<const char*>(nul) - text.data(),
                             "syntax error while parsing value - unexpected '<U+0000>'; "
                             "expected end of input"));
    return root;
}

Json parse_salvage(std::string_view text) {
    Json root;
    Builder builder(root);
    try {
        // The builder links each value into its parent as it is read, so
        // what it holds when the reader stops is the part before the damage.
        (void)Json::sax_parse(text.data(), text.data() + text.size(), &builder,
                              Json::input_format_t::json, true, false);
    } catch (const std::exception&) {
    }
    return root;
}

std::string dump(const Json& value) {
    std::string out;
    dump_to(out, value);
    return out;
}

namespace {
// Marks a binary value as text from a Writer.
constexpr std::uint8_t kWrittenText = 0x4A;
}  // namespace

void dump_to(std::string& out, const Json& value) {
    if (is_written(value)) {
        const auto& text = value.get_binary();
        out.reserve(out.size() + text.size() + 64);
        out.append(reinterpret_cast<const char*>(text.data()), text.size());
        return;
    }
    auto blocks = std::make_shared<detail::TextBlocks>();
    nlohmann::detail::serializer<Json> s(blocks, ' ', Json::error_handler_t::replace);
    s.dump(value, false, false, 0);
    // Room for the closing bytes of a frame built around the value, so they
    // don't cost a copy of the whole text.
    blocks->move_to(out, 64);
}

void Writer::reserve_text(size_t bytes) {
    const size_t before = text_.capacity();
    text_.reserve(bytes);
    if (text_.capacity() == before) return;
    advise_huge_pages(text_.data(), text_.capacity());
}

Json Writer::take_value() {
    std::vector<std::uint8_t> text = std::move(text_);
    text.resize(used_);
    text_ = {};
    used_ = 0;
    return Json::binary(std::move(text), kWrittenText);
}

bool is_written(const Json& value) {
    return value.is_binary() && value.get_binary().has_subtype() &&
           value.get_binary().subtype() == kWrittenText;
}

Json expand(const Json& value) {
    if (!is_written(value)) return value;
    const auto& text = value.get_binary();
    auto tree = parse(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
    return tree ? std::move(*tree) : Json();
}

namespace detail {
namespace {
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;
// Whether any byte of `v` is zero (the classic bit trick).
constexpr bool has_zero_byte(std::uint64_t v) {
    return ((v - kOnes) & ~v & kHighs) != 0;
}
// Eight bytes that are plain ASCII to write as they are: no byte at 0x80 or
// above, below 0x20, a quote or a backslash.
bool plain_eight(const unsigned char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if (v & kHighs) return false;
    // With every byte below 0x80, v - 0x20 per byte borrows into a high bit
    // exactly where a byte is below 0x20.
    if (((v - 0x20 * kOnes) & kHighs) != 0) return false;
    return !has_zero_byte(v ^ ('"' * kOnes)) && !has_zero_byte(v ^ ('\\' * kOnes));
}
}  // namespace

bool writes_verbatim(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        // Runs of plain ASCII (names, ids, numbers in names) eight at a time.
        while (end - p >= 8 && plain_eight(p)) p += 8;
        // Runs of two-byte characters (Cyrillic, most accented Latin).
        while (end - p >= 2 && p[0] >= 0xC2 && p[0] <= 0xDF && (p[1] & 0xC0) == 0x80) p += 2;
        if (p == end) break;
        const unsigned char c = *p;
        if (c < 0x80) {
            if (c < 0x20 || c == '"' || c == '\\') return false;
            ++p;
            continue;
        }
        // Well-formed UTF-8 only: no overlong forms, surrogates or code
        // points past U+10FFFF.
        size_t n;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (static_cast<size_t>(end - p) <= n) return false;
        if (p[1] < lo || p[1] > hi) return false;
        for (size_t i = 2; i <= n; ++i)
            if (p[i] < 0x80 || p[i] > 0xBF) return false;
        p += n + 1;
    }
    return true;
}
}  // namespace detail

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
        case Json::value_t::string: {
            // An error names a long text by its start: a 16 MiB value must
            // not come back as a 16 MiB error.
            constexpr size_t kShown = 256;
            const auto& text = v.get_ref<const std::string&>();
            if (text.size() <= kShown)
                return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
            size_t cut = kShown;
            while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
            const Json start(text.substr(0, cut));
            std::string quoted = start.dump(-1, ' ', false, Json::error_handler_t::replace);
            quoted.insert(quoted.size() - 1, "…");
            return "string " + quoted;
        }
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
    // Each container is sized in full before its children are filled, so the
    // pointers on the stack stay valid.
    Json out;
    std::vector<std::pair<const Json*, Json*>> todo{{&value, &out}};
    while (!todo.empty()) {
        auto [from, to] = todo.back();
        todo.pop_back();
        if (from->is_array()) {
            const auto& items = from->get_ref<const Json::array_t&>();
            *to = Json::array();
            auto& copy = to->get_ref<Json::array_t&>();
            copy.resize(items.size());
            for (size_t i = 0; i < items.size(); ++i) todo.emplace_back(&items[i], &copy[i]);
        } else if (from->is_object()) {
            const auto& items = from->get_ref<const Json::object_t&>();
            *to = Json::object();
            auto& copy = to->get_ref<Json::object_t&>();
            copy.reserve(items.size());
            for (const auto& [k, v] : items)
                if (k != dup_mark()) todo.emplace_back(&v, &copy.emplace(k).first->second);
        } else {
            *to = *from;
        }
    }
    return out;
}

Json without_marks(Json&& value) {
    Json out = std::move(value);
    std::vector<Json*> todo{&out};
    while (!todo.empty()) {
        Json* v = todo.back();
        todo.pop_back();
        if (auto* items = v->get_ptr<Json::array_t*>()) {
            for (auto& e : *items)
                if (e.is_structured()) todo.push_back(&e);
        } else if (auto* object = v->get_ptr<Json::object_t*>()) {
            object->erase(dup_mark());
            for (auto& [k, e] : *object)
                if (e.is_structured()) todo.push_back(&e);
        }
    }
    return out;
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
