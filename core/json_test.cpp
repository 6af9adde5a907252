#include "core/json.h"

#include <gtest/gtest.h>

#include "core/json_writer.h"

namespace {

struct Inner {
    std::string id;
    int32_t n = 0;
};
auto json_record(Inner*) {
    using namespace cv::json;
    return record<Inner>("Inner", field("id", &Inner::id, required), field("n", &Inner::n, 7));
}

struct Outer {
    std::string name;
    std::optional<std::string> note;
    float f = 0;
    double d = 0;
    uint32_t u = 0;
    std::vector<std::string> list;
    std::set<std::string> set;
    std::map<std::string, bool> flags;
    std::optional<Inner> inner;
    cv::Json raw;
};
auto json_record(Outer*) {
    using namespace cv::json;
    return record<Outer>("Outer", field("name", &Outer::name), field("note", &Outer::note),
                         field("f", &Outer::f, 0.5f), field("d", &Outer::d), field("u", &Outer::u),
                         field("list", &Outer::list), field("set", &Outer::set),
                         field("flags", &Outer::flags), field("inner", &Outer::inner),
                         field("raw", &Outer::raw));
}

using cv::json::decode_text;
using cv::json::encode;

TEST(JsonRecord, ReadsObjectWithDefaultsAndWritesInFieldOrder) {
    auto r = decode_text<Outer>(R"({"u":3,"name":"x","extra":{"a":[1,2]},"f":0.3})");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->name, "x");
    EXPECT_FALSE(r->note);
    EXPECT_FLOAT_EQ(r->f, 0.3f);
    EXPECT_EQ(encode(*r),
              R"({"name":"x","note":null,"f":0.3,"d":0.0,"u":3,"list":[],"set":[],"flags":{},)"
              R"("inner":null,"raw":null})");
}

TEST(JsonRecord, MissingKeyTakesTheFieldsValueWhenMissing) {
    auto r = decode_text<Outer>("{}");
    ASSERT_TRUE(r);
    EXPECT_FLOAT_EQ(r->f, 0.5f);
}

TEST(JsonRecord, ErrorTexts) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"null", "invalid type: null, expected struct Outer"},
        {R"({"name":null})", "invalid type: null, expected a string"},
        {R"({"u":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"u":1.5})", "invalid type: floating point `1.5`, expected u32"},
        {R"({"u":1e3})", "invalid type: floating point `1000.0`, expected u32"},
        {R"({"name":"a","name":"b"})", "duplicate field `name`"},
        {R"({"inner":{"n":1}})", "missing field `id`"},
        {R"({"inner":[]})", "invalid length 0, expected struct Inner with 2 elements"},
        {R"({"inner":["a",1,2]})", "invalid length 3, expected fewer elements in array"},
        {R"({"list":[1]})", "invalid type: integer `1`, expected a string"},
    };
    for (const auto& c : cases) {
        auto r = decode_text<Outer>(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), c.error) << c.text;
    }
}

TEST(JsonRecord, AnErrorNamesALongTextByItsStartOnly) {
    std::string long_text;
    for (int i = 0; i < 200; ++i) long_text += "é";
    std::string shown;
    for (int i = 0; i < 128; ++i) shown += "é";  // 256 bytes, never half a letter
    const struct {
        std::string text, error;
    } cases[] = {
        {R"({"u":"abc"})", R"(invalid type: string "abc", expected u32)"},
        {R"({"u":")" + long_text + R"("})",
         "invalid type: string \"" + shown + "…\", expected u32"},
    };
    for (const auto& c : cases) {
        auto r = decode_text<Outer>(c.text);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
}

TEST(JsonRecord, SyntaxAndTrailingTextFail) {
    for (const char* text : {"", "   ", "\xEF\xBB\xBF{}", "{} x", "{\"a\":}"})
        EXPECT_FALSE(decode_text<Outer>(text)) << text;
    EXPECT_TRUE(decode_text<Outer>(" \t\r\n{}\n "));
}

TEST(JsonRecord, MapsAndSetsAndRawValues) {
    auto r = decode_text<Outer>(
        R"({"flags":{"a":true,"a":false},"set":["x","x","y"],"raw":{"k":1,"k":2},"inner":["id"]})");
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->flags.at("a"));
    EXPECT_EQ(r->set.size(), 2u);
    EXPECT_EQ(cv::json::dump(r->raw), R"({"k":2})");
    ASSERT_TRUE(r->inner);
    EXPECT_EQ(r->inner->n, 7);
}

TEST(JsonRecord, NonFiniteFloatsWriteTheValueWhenMissing) {
    Outer o;
    o.f = std::numeric_limits<float>::infinity();
    o.d = std::nan("");
    auto text = encode(o);
    EXPECT_NE(text.find(R"("f":0.5)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("d":0.0)"), std::string::npos) << text;
}

struct Sparse {
    std::optional<std::string> out;
    double lead = 0;
    bool err = false;
    std::optional<Inner> inner;
};
auto json_record(Sparse*) {
    using namespace cv::json;
    return record<Sparse>("Sparse", field("out", &Sparse::out, omit_default),
                          field("lead", &Sparse::lead), field("err", &Sparse::err, omit_default),
                          field("inner", &Sparse::inner, omit_default));
}

struct Triple {
    uint64_t size = 0;
    uint64_t mtime = 0;
    double seconds = 0;
};
auto json_record(Triple*) {
    using namespace cv::json;
    return record<Triple>("Triple", ArrayForm::written, field("size", &Triple::size, required),
                          field("mtime", &Triple::mtime, required),
                          field("seconds", &Triple::seconds, required));
}

TEST(JsonRecord, OmittedFieldsAreLeftOutOnlyWhileAtTheirZeroValue) {
    struct Case {
        Sparse value;
        std::string text;
    };
    const Case cases[] = {
        {{}, R"({"lead":0.0})"},
        {{"a.wav", 1.5, true, Inner{"x", 2}},
         R"({"out":"a.wav","lead":1.5,"err":true,"inner":{"id":"x","n":2}})"},
        {{std::string(), 0, false, std::nullopt},
         R"({"out":"","lead":0.0})"},  // empty text is not absent
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode(c.value), c.text);
        auto back = decode_text<Sparse>(c.text);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->out, c.value.out);
        EXPECT_EQ(back->err, c.value.err);
    }
}

TEST(JsonRecord, ArrayWrittenRecordsReadBothFormsAndWriteTheArray) {
    auto r = decode_text<Triple>("[12,1700000000,2.5]");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(encode(*r), "[12,1700000000,2.5]");
    EXPECT_TRUE(decode_text<Triple>(R"({"size":1,"mtime":2,"seconds":3})"));
    for (const char* bad : {"[12,1700000000]", "[1,2,3,4]", "[-1,2,3.0]", "[1,2,\"x\"]"})
        EXPECT_FALSE(decode_text<Triple>(bad)) << bad;
}

}  // namespace

namespace {

using cv::Json;
using cv::json::parse;

std::string nested(size_t levels, std::string_view open, std::string_view close) {
    std::string s;
    s.reserve(levels * (open.size() + close.size()));
    for (size_t i = 0; i < levels; ++i) s += open;
    for (size_t i = 0; i < levels; ++i) s += close;
    return s;
}

TEST(JsonParse, NestingDeeperThanTheLimitFailsWithoutRecursion) {
    using cv::json::kMaxDepth;
    EXPECT_TRUE(parse(nested(kMaxDepth, "[", "]")));
    EXPECT_TRUE(parse(std::string(kMaxDepth - 1, '[') + "{}" + std::string(kMaxDepth - 1, ']')));
    struct Case {
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {nested(kMaxDepth + 1, "[", "]"),
         "parse error at line 1, column 513: syntax error while parsing value - nesting deeper "
         "than 512 levels"},
        {nested(kMaxDepth + 1, "{\"[\":", "}"),
         "parse error at line 1, column 2561: syntax error while parsing value - nesting deeper "
         "than 512 levels"},
        // Unclosed, as a hostile request sends it.
        {std::string(100'000, '['),
         "parse error at line 1, column 513: syntax error while parsing value - nesting deeper "
         "than 512 levels"},
        {"\n" + nested(100'000, "[{\"k\":", "}]"),
         "parse error at line 2, column 1537: syntax error while parsing value - nesting deeper "
         "than 512 levels"},
    };
    for (const auto& c : cases) {
        auto r = parse(c.text);
        ASSERT_FALSE(r) << c.text.substr(0, 40);
        EXPECT_EQ(r.error(), c.error) << c.text.substr(0, 40);
    }
}

TEST(JsonParse, NulByteIsAnErrorLikeAnyOtherByte) {
    using namespace std::string_literals;
    const std::pair<std::string, const char*> cases[] = {
        {"{}\0"s, "parse error at line 1, column 3"},
        {"{\"a\":1}\0{\"b\":2}"s, "parse error at line 1, column 8"},
        {"[1]\n \0 junk"s, "parse error at line 2, column 2"},
        {"\0{}"s, "parse error at line 1, column 1"},
        {"[1,\0 2]"s, "parse error at line 1, column 4"},
        {"\"a\0b\""s, "parse error at line 1, column 3"},
    };
    for (const auto& [text, where] : cases) {
        auto r = parse(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().rfind(where, 0), 0u) << r.error();
    }
    auto escaped = parse(R"(["a\u0000b"])");
    ASSERT_TRUE(escaped);
    EXPECT_EQ((*escaped)[0].get<std::string>(), std::string("a\0b", 3));
}

// Texts a hostile peer sends: each fails with the reader's own words, or
// reads as the document says, and never takes the process down.
TEST(JsonParse, HostileTextsFailWithTheReadersTextOrReadAsWritten) {
    using namespace std::string_literals;
    struct Case {
        const char* what;
        std::string text;
        const char* error;  // the start of the error; null: it reads
    };
    const Case cases[] = {
        {"a number past the double range", "[1e400]", "number overflow parsing '1e400'"},
        {"a negative one", "-1e400", "number overflow parsing '-1e400'"},
        {"an integer past 64 bits reads as a double", "99999999999999999999999", nullptr},
        {"a lone continuation byte", "\"\x80\"",
         "parse error at line 1, column 2: syntax error while parsing value - invalid string: "
         "ill-formed UTF-8 byte"},
        {"an overlong slash", "\"\xc0\xaf\"", "parse error at line 1, column 2"},
        {"an encoded surrogate", "\"\xed\xa0\x80\"", "parse error at line 1, column 3"},
        {"a sequence cut short", "\"\xe2\x82\"", "parse error at line 1, column 4"},
        {"invalid UTF-8 in a key", "{\"\xff\":1}",
         "parse error at line 1, column 3: syntax error while parsing object key"},
        {"a lone high surrogate escape", R"("\ud800")",
         "parse error at line 1, column 8: syntax error while parsing value - invalid string: "
         "surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF"},
        {"a low surrogate first", R"("\udc00\ud800")", "parse error at line 1, column 7"},
        {"a raw NUL in a key", "{\"a\0\":1}"s, "parse error at line 1, column 4"},
        {"a byte-order mark", "\xef\xbb\xbf{}", "parse error at line 1, column 1"},
        {"an unclosed text of 16 MiB", "\"" + std::string(16u << 20, 'x'),
         "parse error at line 1, column 16777218: syntax error while parsing value - invalid "
         "string: missing closing quote"},
        {"a text of 16 MiB", "\"" + std::string(16u << 20, 'x') + "\"", nullptr},
        {"100,000 repeats of one key keep the last",
         [] {
             std::string t = "{";
             for (int i = 0; i < 100'000; ++i) t += "\"k\":" + std::to_string(i) + ",";
             t.back() = '}';
             return t;
         }(),
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = parse(c.text);
        if (!c.error) {
            EXPECT_TRUE(r) << r.error();
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
    }
    auto repeats = parse("{\"k\":1,\"k\":2}");
    ASSERT_TRUE(repeats);
    EXPECT_EQ(cv::json::without_marks(*repeats), Json::parse(R"({"k":2})"));
}

// A store shaped like the libraries keep (path -> number): order, look-up and
// repeats must hold well past the size where objects switch to the index.
TEST(JsonObject, LargeObjectKeepsOrderFindsEveryKeyAndMarksRepeats) {
    std::string text = "{";
    const int n = 20'000;
    for (int i = n; i-- > 0;)
        text += "\"/sfx/" + std::to_string(i) + ".wav\":" + std::to_string(i) + ",";
    text += "\"/sfx/7.wav\":-1,\"/sfx/7.wav\":-2}";
    auto v = parse(text);
    ASSERT_TRUE(v) << v.error();
    // The repeat keeps the first place, takes the last value, and is marked.
    EXPECT_EQ(v->size(), static_cast<size_t>(n) + 1);
    EXPECT_EQ((*v)["/sfx/7.wav"], -2);
    EXPECT_EQ(v->back(), Json::array({"/sfx/7.wav", "/sfx/7.wav"}));
    for (int i = 0; i < n; i += 97) {
        auto it = v->find("/sfx/" + std::to_string(i) + ".wav");
        ASSERT_NE(it, v->end()) << i;
        if (i != 7) {
            EXPECT_EQ(*it, i);
        }
    }
    EXPECT_EQ(v->find("/sfx/x.wav"), v->end());

    auto map = cv::json::decode<std::map<std::string, int64_t>>(*v);
    ASSERT_TRUE(map) << map.error();
    EXPECT_EQ(map->size(), static_cast<size_t>(n));

    Json plain = cv::json::without_marks(*v);
    EXPECT_EQ(plain.size(), static_cast<size_t>(n));
    EXPECT_EQ(plain.begin().key(), "/sfx/" + std::to_string(n - 1) + ".wav");
    EXPECT_EQ(cv::json::without_marks(Json(*v)), plain);
    EXPECT_EQ(cv::json::dump(plain).substr(0, 24), text.substr(0, 24));
}

TEST(JsonObject, EraseKeepsTheOrderAndTheIndex) {
    Json o = Json::object();
    std::vector<std::string> keys;
    for (int i = 0; i < 100; ++i) {
        keys.push_back("k" + std::to_string(i * 7919 % 100));
        o[keys.back()] = i;
    }
    // Below, at and above the size where the index starts.
    for (size_t size : {100u, 40u, 9u, 8u, 3u}) {
        while (keys.size() > size) {
            const size_t at = keys.size() / 3;
            EXPECT_EQ(o.erase(keys[at]), 1u);
            keys.erase(keys.begin() + static_cast<long>(at));
        }
        ASSERT_EQ(o.size(), keys.size());
        size_t i = 0;
        for (auto it = o.begin(); it != o.end(); ++it, ++i) EXPECT_EQ(it.key(), keys[i]);
        for (const auto& k : keys) EXPECT_TRUE(o.contains(k)) << k;
        o["new" + std::to_string(size)] = 1;
        keys.push_back("new" + std::to_string(size));
        EXPECT_TRUE(o.contains(keys.back()));
    }
}

TEST(JsonMarks, WithoutMarksWalksValuesOfAnyDepth) {
    // Deeper than parse allows: values built in code can be.
    Json deep = Json::object({{"k", 1}, {cv::json::dup_mark(), Json::array({"k"})}});
    for (int i = 0; i < 100'000; ++i) deep = Json::array({std::move(deep)});
    auto innermost = [](const Json& v) {
        const Json* inner = &v;
        while (inner->is_array()) inner = &(*inner)[0];
        return *inner;
    };
    EXPECT_EQ(innermost(cv::json::without_marks(deep)), Json::object({{"k", 1}}));
    EXPECT_EQ(innermost(cv::json::without_marks(std::move(deep))), Json::object({{"k", 1}}));
}

}  // namespace

namespace {

// Text past the size where writing switches to blocks comes out whole.
TEST(JsonDump, LargeTextsMatchTheReadersOwnWriter) {
    cv::Json rows = cv::Json::array();
    for (int i = 0; i < 60'000; ++i)
        rows.push_back({{"path", "/Звуки/" + std::to_string(i) + "\xff.wav"}, {"n", i * 0.5}});
    const std::string expected = rows.dump(-1, ' ', false, cv::Json::error_handler_t::replace);
    ASSERT_GT(expected.size(), 2u << 20);
    EXPECT_EQ(cv::json::dump(rows), expected);
    std::string framed = "{\"value\":";
    cv::json::dump_to(framed, rows);
    EXPECT_EQ(framed, "{\"value\":" + expected);
}

}  // namespace

namespace {

// Texts the written form must escape, replace or keep exactly as the tree's
// writer does.
const std::string kAwkward[] = {
    "",
    "plain.wav",
    "say \"hi\"",
    "back\\slash\\",
    std::string("nul\0inside", 10),
    "\x01\x08\t\n\x0b\x0c\r\x1f end",
    "del \x7f",
    "Звуки/удар дверь.wav",
    "emoji \xF0\x9F\x8E\xAC clap",
    "\xff lone byte",
    "cont \x80 byte",
    "cut at end \xD0",
    "cut in \xE2\x82 middle",
    "overlong \xC0\xAF slash",
    "surrogate \xED\xA0\x80 half",
    "past max \xF4\x90\x80\x80",
    "\xF5\x80\x80\x80",
    "\xE0\x80\x80 overlong three",
    "\xF0\x80\x80\x80 overlong four",
    "mixed \"\xff\"\n\xD0\xB0\xD0",
};

TEST(JsonWriter, WritesTheTreesTextByteForByte) {
    std::vector<Outer> rows;
    int i = 0;
    for (const auto& s : kAwkward) {
        Outer o;
        o.name = s;
        if (i % 2) o.note = s;
        o.f = i % 3 ? 0.1f * static_cast<float>(i) : std::numeric_limits<float>::quiet_NaN();
        o.d = i % 4 == 0 ? -0.0 : i % 4 == 1 ? 1e300 : i % 4 == 2 ? std::nan("") : 1.0 / 3;
        o.u = i % 2 ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(i);
        o.list = {s, "x"};
        o.set = {s, "y"};
        o.flags = {{s, true}, {"k", false}};
        if (i % 3) o.inner = Inner{s, -i};
        o.raw = i % 2 ? Json{{"k", s}, {"n", nullptr}} : Json(s);
        rows.push_back(std::move(o));
        ++i;
    }
    const std::string tree = cv::json::dump(cv::json::to_json(rows));
    EXPECT_EQ(cv::json::written_text(rows), tree);
    const Json written = cv::json::written(rows);
    ASSERT_TRUE(cv::json::is_written(written));
    EXPECT_EQ(cv::json::dump(written), tree);
    std::string framed = "{\"value\":";
    cv::json::dump_to(framed, written);
    EXPECT_EQ(framed, "{\"value\":" + tree);
    // Read back: the tree of the text (broken UTF-8 replaced).
    EXPECT_EQ(cv::json::dump(cv::json::expand(written)), tree);
    EXPECT_EQ(cv::json::expand(Json::array({1})), Json::array({1}));

    // Records written as arrays, left-out fields, maps and sets of records.
    std::vector<Triple> triples{{1, 2, 0.5},
                                {UINT64_MAX, 0, std::numeric_limits<double>::infinity()}};
    EXPECT_EQ(cv::json::written_text(triples), cv::json::dump(cv::json::to_json(triples)));
    std::vector<Sparse> sparse{
        {}, {"a\xff", 1.5, true, Inner{"\"", 2}}, {std::string(), 0, false, {}}};
    EXPECT_EQ(cv::json::written_text(sparse), cv::json::dump(cv::json::to_json(sparse)));
    std::map<std::string, std::optional<Inner>> map{{"\x01", Inner{"a", 1}}, {"b", std::nullopt}};
    EXPECT_EQ(cv::json::written_text(map), cv::json::dump(cv::json::to_json(map)));
}

TEST(JsonWriter, LargeListsComeOutWholeWhateverRoomWasReserved) {
    std::vector<Inner> rows;
    for (int i = 0; i < 120'000; ++i) rows.push_back({"/Звуки/" + std::to_string(i) + ".wav", i});
    const std::string tree = cv::json::dump(cv::json::to_json(rows));
    ASSERT_GT(tree.size(), 3u << 20);
    // No room asked for, too little, the exact size, and far too much.
    for (size_t room : {size_t(0), size_t(1000), tree.size(), tree.size() * 3}) {
        cv::json::Writer w(room);
        w.array(rows, [](cv::json::Writer& out, const Inner& r) { out.value(r); });
        EXPECT_EQ(w.size(), tree.size()) << room;
        EXPECT_EQ(w.text(), tree) << room;
        EXPECT_EQ(cv::json::dump(w.take_value()), tree) << room;
        EXPECT_EQ(w.size(), 0u);
    }
}

// The plain-text check reads eight bytes at a time and runs of two-byte
// characters at once: a byte that must be escaped or replaced is caught
// wherever it falls in such a step.
TEST(JsonWriter, EveryByteThatNeedsEscapingIsCaughtAtAnyPosition) {
    const std::string odd[] = {"\x01",         "\x1f",         "\"",       "\\",
                               "\x7f",         "\x80",         "\xff",     "\xc1\x80",
                               "\xc2\x7f",     "\xd0",         "\xdf\xbf", "\xd0\xb0",
                               "\xe2\x82\xac", "\xed\xa0\x80", " ",        "~"};
    for (const auto& bad : odd)
        for (size_t at = 0; at <= 17; ++at)
            for (const std::string filler : {"a", "\xd0\xb6"}) {
                std::string s;
                for (size_t i = 0; i < at; ++i) s += filler;
                s += bad;
                for (size_t i = 0; i < 17 - at; ++i) s += filler;
                for (const std::string& text : {s, s.substr(0, s.size() - filler.size())})
                    EXPECT_EQ(cv::json::written_text(std::vector<std::string>{text}),
                              cv::json::dump(Json::array({text})))
                        << at << " " << cv::json::dump(Json(bad));
            }
}

}  // namespace
