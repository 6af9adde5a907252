#include "shell/picture.h"

#include <gtest/gtest.h>

namespace {

uint32_t u32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
}

TEST(WindowPicture, BitmapHeaderAndPaddedTopDownRows) {
    // 101 x 2: rows of 303 bytes padded to 304.
    std::vector<uint8_t> bgra(101 * 2 * 4, 0);
    bgra[0] = 1, bgra[1] = 2, bgra[2] = 3, bgra[3] = 255;             // first pixel
    bgra[101 * 4] = 7, bgra[101 * 4 + 1] = 8, bgra[101 * 4 + 2] = 9;  // second row
    std::string f = cv::shell::bmp_file(101, 2, bgra);
    ASSERT_EQ(f.size(), 54u + 2 * 304);
    EXPECT_EQ(f.substr(0, 2), "BM");
    EXPECT_EQ(u32(f, 2), f.size());
    EXPECT_EQ(u32(f, 6), 0u);
    EXPECT_EQ(u32(f, 10), 54u);
    EXPECT_EQ(u32(f, 14), 40u);
    EXPECT_EQ(u32(f, 18), 101u);
    EXPECT_EQ(static_cast<int32_t>(u32(f, 22)), -2);
    EXPECT_EQ(f[26], 1);
    EXPECT_EQ(f[28], 24);
    for (size_t i = 30; i < 54; ++i) EXPECT_EQ(f[i], 0) << i;
    EXPECT_EQ(f.substr(54, 3), std::string("\x01\x02\x03", 3));
    EXPECT_EQ(f.substr(54 + 304, 3), std::string("\x07\x08\x09", 3));
    EXPECT_EQ(f[54 + 303], 0);  // padding
}

TEST(WindowPicture, Base64WithPadding) {
    EXPECT_EQ(cv::shell::base64(""), "");
    EXPECT_EQ(cv::shell::base64("f"), "Zg==");
    EXPECT_EQ(cv::shell::base64("fo"), "Zm8=");
    EXPECT_EQ(cv::shell::base64("foo"), "Zm9v");
    EXPECT_EQ(cv::shell::base64(std::string("\xff\xfe\x00", 3)), "//4A");
    // Long input: no line breaks.
    EXPECT_EQ(cv::shell::base64(std::string(200, 'a')).find('\n'), std::string::npos);
}

}  // namespace
