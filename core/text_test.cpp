#include "core/text.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf8, ValidityTable) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain", true},
        {"Привет ä 😀", true},
        {"\xC3", false},              // truncated
        {"\xC0\xAF", false},          // overlong slash
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xFF", false},
        {"ok\x80", false},
    };
    for (const auto& c : cases) EXPECT_EQ(cv::is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(Utf8, LossyReplacesOnlyTheBadBytes) {
    EXPECT_EQ(cv::utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(cv::utf8_lossy("Ж\xC3"), "Ж\xEF\xBF\xBD");
    EXPECT_EQ(cv::utf8_lossy("Ж"), "Ж");
    // One replacement per maximal invalid part.
    const std::string r = "\xEF\xBF\xBD";
    EXPECT_EQ(cv::utf8_lossy("\xE2\x82" "a"), r + "a");          // truncated euro sign
    EXPECT_EQ(cv::utf8_lossy("\xE0\x80\x80"), r + r + r);        // overlong: no prefix
    EXPECT_EQ(cv::utf8_lossy("\xED\xA0\x80"), r + r + r);        // surrogate
    EXPECT_EQ(cv::utf8_lossy("\xF0\x9F\x98" "x"), r + "x");      // truncated emoji
    EXPECT_EQ(cv::utf8_lossy("\xC0\xAF"), r + r);
}

TEST(Utf8, LengthCountsScalarValues) {
    EXPECT_EQ(cv::utf8_length("abc"), 3u);
    EXPECT_EQ(cv::utf8_length("Жж😀"), 3u);
}

}  // namespace
