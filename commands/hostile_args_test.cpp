// Every registered command's argument decoding against hostile and oversized
// values: each call is decoded (never run) and answers either a record or an
// error that names the command and the key, never a crash.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/command_table.h"

namespace cv::cmd {
namespace {

Json nested(size_t levels, bool objects) {
    std::string text;
    for (size_t i = 0; i < levels; ++i) text += objects ? "{\"k\":" : "[";
    text += "0";
    for (size_t i = 0; i < levels; ++i) text += objects ? "}" : "]";
    auto v = json::parse(text);
    EXPECT_TRUE(v) << v.error();
    return v ? *v : Json();
}

struct Hostile {
    const char* what;
    Json value;
};

std::vector<Hostile> hostile_values() {
    using namespace std::string_literals;
    auto repeated = json::parse(R"({"path":"a","path":"b","id":1,"id":2})");
    return {
        {"arrays as deep as the reader allows", nested(json::kMaxDepth - 1, false)},
        {"objects as deep as the reader allows", nested(json::kMaxDepth - 1, true)},
        {"the largest double", Json(1.7976931348623157e308)},
        {"the lowest double", Json(-1.7976931348623157e308)},
        {"the largest unsigned integer", Json(uint64_t(18446744073709551615u))},
        {"the lowest signed integer", Json(int64_t(-9223372036854775807 - 1))},
        {"a fraction", Json(0.5)},
        {"a text with NUL bytes", Json("a\0b\0"s)},
        {"a text of invalid UTF-8", Json("\xff\xfe\xc0\xaf\xed\xa0\x80"s)},
        {"a text of 16 MiB", Json(std::string(16u << 20, 'x'))},
        {"an object with repeated keys", repeated ? *repeated : Json()},
        {"an array of 100,000 numbers", Json(std::vector<int>(100'000, 7))},
        {"null", Json(nullptr)},
        {"true", Json(true)},
        {"an empty array", Json::array()},
        {"an empty object", Json::object()},
    };
}

// The key a "missing required key" answer names, or empty.
std::string missing_key(const std::string& error, const std::string& command) {
    const std::string marker = "command " + command + " missing required key ";
    auto at = error.find(marker);
    return at == std::string::npos ? std::string() : error.substr(at + marker.size());
}

TEST(EveryCommand, HostileArgumentsDecodeOrAnswerAnErrorNamingTheCommandAndKey) {
    const auto values = hostile_values();
    size_t with_arguments = 0;
    for (const auto& row : all_command_rows()) {
        if (!row.decode) continue;
        ++with_arguments;
        for (const auto& h : values) {
            SCOPED_TRACE(row.name + " with " + h.what);
            // As the whole argument value: not an object, so no keys.
            (void)row.decode(Call{row.name, "main", h.value});
            // As the value of each required key in turn, until the record
            // takes them all or a key refuses its value.
            Json args = Json::object();
            for (int keys = 0; keys < 32; ++keys) {
                auto r = row.decode(Call{row.name, "main", args});
                if (r) break;
                ASSERT_TRUE(r.error().starts_with("invalid args `")) << r.error().substr(0, 200);
                EXPECT_NE(r.error().find("for command `" + row.name + "`: "), std::string::npos)
                    << r.error().substr(0, 200);
                const std::string key = missing_key(r.error(), row.name);
                if (key.empty()) break;  // the key refused the value
                ASSERT_FALSE(args.contains(key)) << "asked twice for " << key;
                args[key] = h.value;
            }
        }
    }
    EXPECT_GT(with_arguments, 0u);
}

}  // namespace
}  // namespace cv::cmd
