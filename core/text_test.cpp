#include "core/text.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <wctype.h>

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
        // Long ASCII runs, a bad or a wide byte anywhere in or after them.
        {"sixteen bytes...", true},
        {"sixteen bytes...\xFF", false},
        {"seven b\xFFut then more text", false},
        {"eight by\x80tes and more", false},
        {"eight by Привет and more ascii text", true},
        {"a long ascii run, then cut: \xD0", false},
        {"ПриветПривет\xD0", false},  // a two-byte run cut short
        {"Привет\xD0\x41", false},    // a lead byte without its tail
        {"Привет\xC1\xBF", false},    // an overlong form after a run
        {"Привет ПриветПривет 😀 ok", true},
    };
    for (const auto& c : cases) EXPECT_EQ(cv::is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(Utf8, LossyReplacesOnlyTheBadBytes) {
    EXPECT_EQ(cv::utf8_lossy("a\xFF"
                             "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(cv::utf8_lossy("Ж\xC3"), "Ж\xEF\xBF\xBD");
    EXPECT_EQ(cv::utf8_lossy("Ж"), "Ж");
    // One replacement per maximal invalid part.
    const std::string r = "\xEF\xBF\xBD";
    EXPECT_EQ(cv::utf8_lossy("\xE2\x82"
                             "a"),
              r + "a");                                    // truncated euro sign
    EXPECT_EQ(cv::utf8_lossy("\xE0\x80\x80"), r + r + r);  // overlong: no prefix
    EXPECT_EQ(cv::utf8_lossy("\xED\xA0\x80"), r + r + r);  // surrogate
    EXPECT_EQ(cv::utf8_lossy("\xF0\x9F\x98"
                             "x"),
              r + "x");  // truncated emoji
    EXPECT_EQ(cv::utf8_lossy("\xC0\xAF"), r + r);
}

TEST(Utf8, LengthCountsScalarValues) {
    EXPECT_EQ(cv::utf8_length("abc"), 3u);
    EXPECT_EQ(cv::utf8_length("Жж😀"), 3u);
}

TEST(Text, SplitTrimCutLower) {
    EXPECT_EQ(cv::split("OK|a||b|", '|'), (std::vector<std::string>{"OK", "a", "", "b", ""}));
    EXPECT_EQ(cv::split("", '|'), (std::vector<std::string>{""}));
    EXPECT_EQ(cv::split_on_space("\u00a0 Два\u2003 слова\t"),
              (std::vector<std::string>{"Два", "слова"}));
    EXPECT_TRUE(cv::split_on_space(" \n").empty());
    EXPECT_EQ(cv::trim_space("\u00a0 Ник\t\n"), "Ник");
    EXPECT_EQ(cv::trim_space("tok\n"), "tok");
    EXPECT_EQ(cv::cut_chars(std::string(300, 'x'), 255).size(), 255u);
    std::string cyr;
    for (int i = 0; i < 300; ++i) cyr += "ж";
    EXPECT_EQ(cv::utf8_decode(cv::cut_chars(cyr, 255)).size(), 255u);
    EXPECT_EQ(cv::to_lower("View_OPEN Ё"), "view_open ё");
    EXPECT_EQ(cv::utf8_decode("a\xff"
                              "b"),
              (std::u32string{U'a', U'\uFFFD', U'b'}));
}

// Lower-casing keys paths and names: the length in bytes may change, and a
// bad byte becomes one replacement character, as utf8_lossy makes it.
TEST(Text, LowerKeepsEveryScalarValue) {
    const std::string r = "\xEF\xBF\xBD";
    const struct {
        std::string in, want;
    } cases[] = {
        {"", ""},
        {"/HOME/Съёмка 42/DAY_7/Clip.MP4", "/home/съёмка 42/day_7/clip.mp4"},
        {"\u2126m", "\u03c9m"},  // three bytes lower-case to two
        {"\u1E9E", "\u00DF"},    // capital sharp s
        {"A\xFF"
         "B",
         "a" + r + "b"},                   // a bad byte in the middle
        {"\xD0\xA1\xD0", "\xD1\x81" + r},  // cut at the end
        {"\xF0\x9F\x98\x80X", "\xF0\x9F\x98\x80x"},
    };
    for (const auto& c : cases) EXPECT_EQ(cv::to_lower(c.in), c.want) << c.in;
    // Appended after what is there, which stays as it was.
    std::string out = "KEEP";
    for (const auto& c : cases) {
        const std::string before = out;
        cv::to_lower_append(c.in, out);
        EXPECT_EQ(out, before + c.want) << c.in;
    }
}

// Basic Cyrillic lower-cases as the system's UTF-8 locale does.
TEST(Text, CyrillicLowersAsTheLocale) {
    locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    ASSERT_TRUE(loc);
    for (char32_t c = 0x0400; c <= 0x045F; ++c)
        EXPECT_EQ(cv::lower_char(c), static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc)))
            << std::hex << static_cast<uint32_t>(c);
    freelocale(loc);
    EXPECT_EQ(cv::to_lower("ЁЛКА ЯЖ ЀЏ"), "ёлка яж ѐџ");
}

TEST(Text, TrimStopsAtInvalidBytes) {
    EXPECT_EQ(cv::trim_space(" \xFF\u3000"), "\xFF");
    EXPECT_EQ(cv::trim_space("\u2028\u2029"), "");
    EXPECT_TRUE(cv::is_blank("\u00a0\t"));
    EXPECT_FALSE(cv::is_blank(" \xFF"));
}

// Settings paths count as blank only for ASCII white space: a folder named
// with a no-break space is a folder, where the Unicode test calls it blank.
TEST(Text, AsciiBlankIsNarrowerThanBlank) {
    struct Case {
        std::string_view text;
        bool ascii_blank, blank;
    };
    const Case cases[] = {
        {"", true, true},          {" \t\r\n\v\f", true, true}, {"\u00a0", false, true},
        {" \u3000 ", false, true}, {" a ", false, false},       {" \xFF", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cv::is_ascii_blank(c.text), c.ascii_blank) << c.text;
        EXPECT_EQ(cv::is_blank(c.text), c.blank) << c.text;
    }
}

TEST(Text, TrimAsciiTakesOnlyAsciiWhiteSpace) {
    struct Case {
        std::string_view text, trimmed;
    } cases[] = {
        {"", ""},
        {" \t\n\v\f\r", ""},
        {"\t a b \r\n", "a b"},
        {"\u00a0x\u00a0", "\u00a0x\u00a0"},  // no-break space is not ASCII
        {"\x1fx\x0e", "\x1fx\x0e"},          // control characters around the range stay
    };
    for (const auto& c : cases) EXPECT_EQ(cv::trim_ascii(c.text), c.trimmed) << c.text;
}

TEST(Text, LinesAndFields) {
    std::vector<std::string> lines;
    cv::for_each_line("a\tb\r\n\nlast", [&](std::string_view l) { lines.emplace_back(l); });
    EXPECT_EQ(lines, (std::vector<std::string>{"a\tb", "", "last"}));
    int calls = 0;
    cv::for_each_line("", [&](std::string_view) { ++calls; });
    EXPECT_EQ(calls, 0);

    std::vector<std::string_view> fields{"stale"};
    cv::split_view("i\t\tx", '\t', fields);
    EXPECT_EQ(fields, (std::vector<std::string_view>{"i", "", "x"}));
}

}  // namespace
