#include "core/json.h"

#include <gtest/gtest.h>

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

}  // namespace
