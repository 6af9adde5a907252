// Typed rows: how a row decodes its argument record and turns what its
// handler returns into the reply.
#include "commands/command_table.h"

#include <gtest/gtest.h>

#include <cmath>

namespace cv::cmd {
namespace {

struct Inner {
    int32_t x = 0;
};
auto json_record(Inner*) {
    using namespace json;
    return record<Inner>("Inner", ArrayForm::refused, field("x", &Inner::x, required));
}

struct Args {
    std::string name;
    uint32_t count = 0;
    std::optional<std::string> tag;
    bool loud = true;
    std::optional<Inner> inner;
};
auto json_record(Args*) {
    using namespace json;
    return record<Args>("Args", field("name", &Args::name, required),
                        field("count", &Args::count, required), field("tag", &Args::tag),
                        field("loud", &Args::loud, true), field("inner", &Args::inner));
}

std::string decoded(const char* args_text) {
    auto args = json::parse(args_text);
    if (!args) return "unparsable";
    auto r = decode_args<Args>(Call{"cmd", "main", *args});
    if (!r) return "error " + r.error();
    return json::encode(*r);
}

TEST(TypedRows, ArgumentsDecodeInFieldOrderWithTheDispatcherTexts) {
    const std::string missing_name =
        "error invalid args `name` for command `cmd`: command cmd missing required key name";
    struct Case {
        const char* what;
        const char* args;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"all given", R"({"name":"a","count":2,"tag":"t","loud":false,"inner":{"x":1}})",
         R"({"name":"a","count":2,"tag":"t","loud":false,"inner":{"x":1}})"},
        {"optionals missing take none, defaults their value", R"({"name":"a","count":2})",
         R"({"name":"a","count":2,"tag":null,"loud":true,"inner":null})"},
        {"optional null is none", R"({"name":"a","count":2,"tag":null,"inner":null})",
         R"({"name":"a","count":2,"tag":null,"loud":true,"inner":null})"},
        {"the first missing key answers", R"({"tag":5})", missing_name},
        {"a later key is read after the earlier ones", R"({"name":"a"})",
         "error invalid args `count` for command `cmd`: command cmd missing required key count"},
        {"wrong kind names its key", R"({"name":"a","count":-1})",
         "error invalid args `count` for command `cmd`: invalid value: integer `-1`, expected "
         "u32"},
        {"null for a required text", R"({"name":null,"count":1})",
         "error invalid args `name` for command `cmd`: invalid type: null, expected a string"},
        {"wrong kind of an optional", R"({"name":"a","count":1,"tag":1})",
         "error invalid args `tag` for command `cmd`: invalid type: integer `1`, expected a "
         "string"},
        {"null for a field with a value when missing", R"({"name":"a","count":1,"loud":null})",
         "error invalid args `loud` for command `cmd`: invalid type: null, expected a boolean"},
        {"a nested record's reason", R"({"name":"a","count":1,"inner":{}})",
         "error invalid args `inner` for command `cmd`: missing field `x`"},
        {"a nested record refusing an array", R"({"name":"a","count":1,"inner":[1]})",
         "error invalid args `inner` for command `cmd`: invalid type: sequence, expected struct "
         "Inner"},
        {"unknown keys are skipped", R"({"name":"a","count":1,"other":[]})",
         R"({"name":"a","count":1,"tag":null,"loud":true,"inner":null})"},
        {"a repeated key counts with its last value", R"({"name":"a","name":"b","count":1})",
         R"({"name":"b","count":1,"tag":null,"loud":true,"inner":null})"},
        {"keys are exact", R"({"Name":"a","count":1})", missing_name},
        {"an array has no keys", R"(["a",1])", missing_name},
        {"null has no keys", "null", missing_name},
        {"a text has no keys", R"("name")", missing_name},
    };
    for (const auto& c : cases) EXPECT_EQ(decoded(c.args), c.answer) << c.what;
}

struct Opt {
    std::optional<std::string> tag;
};
auto json_record(Opt*) {
    using namespace json;
    return record<Opt>("Opt", field("tag", &Opt::tag));
}

TEST(TypedRows, ARecordOfOptionalsTakesAnything) {
    for (Json args : {Json(nullptr), Json::array({1}), Json("x"), Json::object()}) {
        auto r = decode_args<Opt>(Call{"cmd", "main", args});
        ASSERT_TRUE(r) << args.dump();
        EXPECT_FALSE(r->tag);
    }
}

Reply run(const Row& r, Json args = Json::object(), std::string window = "main") {
    return r.run(Call{r.name, std::move(window), std::move(args)});
}
std::string text(const Reply& r) {
    return r ? "value " + json::dump(*r) : "error " + r.error();
}

TEST(TypedRows, WhatAHandlerReturnsBecomesTheReply) {
    struct Case {
        Row row;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {row("void", Kind::sync, [] {}), "value null"},
        {row("status ok", Kind::sync, [] { return Status{}; }), "value null"},
        {row("status error", Kind::sync, []() -> Status { return fail("Папка не найдена"); }),
         "error Папка не найдена"},
        {row("result", Kind::sync, [] { return Result<std::string>("x"); }), "value \"x\""},
        {row("result error", Kind::sync, []() -> Result<int> { return fail("busy"); }),
         "error busy"},
        {row("reply", Kind::sync,
             []() -> Reply {
                 return Json{{"a", 1}};
             }),
         R"(value {"a":1})"},
        {row("json", Kind::sync,
             [] {
                 return Json::array({1, "b"});
             }),
         R"(value [1,"b"])"},
        {row("bool", Kind::sync, [] { return true; }), "value true"},
        {row("integer", Kind::sync, [] { return uint64_t{7}; }), "value 7"},
        {row("text literal", Kind::sync, [] { return "done"; }), "value \"done\""},
        {row("f32 nearest single", Kind::sync, [] { return 0.3f; }), "value 0.3"},
        {row("f64", Kind::sync, [] { return 1.5; }), "value 1.5"},
        {row("not finite", Kind::sync, [] { return std::nan(""); }), "value null"},
        {row("infinite f32", Kind::sync, [] { return INFINITY; }), "value null"},
        {row("no text", Kind::sync, [] { return std::optional<std::string>{}; }), "value null"},
        {row("a list", Kind::sync,
             [] {
                 return std::vector<std::string>{"a", "b"};
             }),
         R"(value ["a","b"])"},
        {row("a record", Kind::sync, [] { return Inner{3}; }), R"(value {"x":3})"},
        {row("a record in a result", Kind::sync, [] { return Result<Inner>(Inner{4}); }),
         R"(value {"x":4})"},
    };
    for (const auto& c : cases) EXPECT_EQ(text(run(c.row)), c.answer) << c.row.name;
}

TEST(TypedRows, HandlersTakeTheRecordTheCallOrBoth) {
    const Row with_call = row<Opt>("with_call", Kind::sync, [](const Opt& a, const Call& c) {
        return c.window + ":" + a.tag.value_or("-");
    });
    EXPECT_EQ(text(run(with_call, {{"tag", "t"}}, "quick")), "value \"quick:t\"");
    const Row call_only = row("call_only", Kind::async, [](const Call& c) { return c.args; });
    EXPECT_EQ(call_only.kind, Kind::async);
    EXPECT_EQ(text(run(call_only, {{"k", 1}})), R"(value {"k":1})");

    int runs = 0;
    const Row counted = row<Args>("counted", Kind::sync, [&runs](const Args&) { ++runs; });
    EXPECT_EQ(text(run(counted, {{"name", 1}})),
              "error invalid args `name` for command `counted`: invalid type: integer `1`, "
              "expected a string");
    EXPECT_EQ(runs, 0);  // bad arguments never reach the handler
    EXPECT_EQ(text(run(counted, {{"name", "a"}, {"count", 1}})), "value null");
    EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace cv::cmd
