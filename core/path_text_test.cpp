#include "core/path_text.h"

#include <gtest/gtest.h>

#include "core/json_writer.h"
#include "core/text.h"

namespace {

const std::string kPaths[] = {
    "",
    "/media/clips/a.mp4",
    "/media/Привет/😀.mov",
    "/media/caf\xE9.mp4",               // Latin-1 name
    "/x/\xC3",                          // truncated sequence at the end
    "/x/\xED\xA0\x80.mp4",              // surrogate
    "/x/\xF4\x90\x80\x80",              // above U+10FFFF
    "/x/\xFF\xFE\x80",                  // no lead bytes at all
    "/x/\xF4\x8F\xBE\xA9.mp4",          // a real U+10FFA9 in the name
    "/x/\xF4\x8F\xBF\xBF\xF4\x8F\xBE",  // a real U+10FFFF, then a cut one
    "/x/\xF4\x8F\xBD\xBF.mp4",          // U+10FF7F: next to the escapes, not one
    "/x/say \"hi\"\\\x01.mp4",          // quote, backslash, control character
};

TEST(PathText, EveryByteStringComesBackAndTheTextIsUtf8) {
    for (const auto& bytes : kPaths) {
        const std::string text = cv::path_to_text(bytes);
        EXPECT_TRUE(cv::is_valid_utf8(text)) << bytes;
        EXPECT_EQ(cv::path_from_text(text), bytes) << bytes;
    }
}

TEST(PathText, PlainPathsAreTheirOwnTextAndBytesDiffer) {
    EXPECT_EQ(cv::path_to_text("/media/Привет/a.mp4"), "/media/Привет/a.mp4");
    EXPECT_EQ(cv::path_from_text("/media/Привет/a.mp4"), "/media/Привет/a.mp4");
    // Two names that differ in one byte keep differing as text.
    EXPECT_NE(cv::path_to_text("caf\xE9"), cv::path_to_text("caf\xE8"));
    EXPECT_NE(cv::path_to_text("caf\xE9"), cv::utf8_lossy("caf\xE9"));
}

TEST(PathText, JsonFormOfPathBytes) {
    const cv::PathBytes p(std::string("/m/caf\xE9.mp4"));
    const cv::Json j = cv::json::to_json(p);
    ASSERT_TRUE(j.is_string());
    EXPECT_TRUE(cv::is_valid_utf8(j.get<std::string>()));
    auto back = cv::json::decode_text<cv::PathBytes>(cv::json::dump(j));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, p);
    // The writer's form is the codec's, byte for byte, in records and lists.
    for (const auto& bytes : kPaths) {
        const cv::PathBytes path(bytes);
        EXPECT_EQ(cv::path_is_own_text(bytes) && cv::is_valid_utf8(bytes),
                  cv::path_to_text(bytes) == bytes)
            << bytes;
        EXPECT_EQ(cv::json::written_text(path), cv::json::dump(cv::json::to_json(path))) << bytes;
        const std::vector<cv::PathBytes> list{path, cv::PathBytes("/a"), path};
        EXPECT_EQ(cv::json::written_text(list), cv::json::dump(cv::json::to_json(list))) << bytes;
    }
}

}  // namespace
