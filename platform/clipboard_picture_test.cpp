// Clipboard pictures: the bitmap converter, the PNG it writes, and the
// folder stand-in the headless runs use.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/test_fixtures.h"
#include "platform/clipboard.h"

namespace cv::platform {
namespace {

namespace fs = std::filesystem;

void put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}
void put16(std::string& s, size_t at, uint16_t v) {
    s[at] = static_cast<char>(v);
    s[at + 1] = static_cast<char>(v >> 8);
}

// A bitmap block: a 40-byte header (or `header` bytes), `gap` bytes of
// masks, then rows in block order, each padded to four bytes.
std::string bitmap(int32_t w, int32_t h, uint16_t bpp, uint32_t compression,
                   const std::vector<std::vector<uint8_t>>& rows, uint32_t header = 40,
                   size_t gap = 0) {
    std::string s(header + gap, '\0');
    put32(s, 0, header);
    put32(s, 4, static_cast<uint32_t>(w));
    put32(s, 8, static_cast<uint32_t>(h));
    put16(s, 12, 1);
    put16(s, 14, bpp);
    put32(s, 16, compression);
    for (const auto& row : rows) {
        std::string r(row.begin(), row.end());
        while (r.size() % 4) r.push_back('\x7f');  // filler is never read
        s += r;
    }
    return s;
}

struct Decoded {
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgba;
    std::vector<std::string> chunks;
    std::vector<uint8_t> filters;
};

uint32_t be32(const std::string& s, size_t at) {
    auto* p = reinterpret_cast<const unsigned char*>(s.data() + at);
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Reads the file with libpng and walks its chunks by hand.
Decoded decode(const std::string& png) {
    Decoded d;
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_memory(&img, png.data(), png.size()));
    img.format = PNG_FORMAT_RGBA;
    d.w = img.width;
    d.h = img.height;
    d.rgba.resize(PNG_IMAGE_SIZE(img));
    EXPECT_TRUE(png_image_finish_read(&img, nullptr, d.rgba.data(), 0, nullptr));
    std::string idat;
    for (size_t at = 8; at + 8 <= png.size();) {
        uint32_t len = be32(png, at);
        std::string type = png.substr(at + 4, 4);
        d.chunks.push_back(type);
        if (type == "IHDR") {
            EXPECT_EQ(png[at + 8 + 9], 6) << "colour type RGBA";
        }
        if (type == "IDAT") idat += png.substr(at + 8, len);
        at += 12 + len;
    }
    std::vector<uint8_t> raw(static_cast<size_t>(d.h) * (d.w * 4 + 1));
    uLongf n = raw.size();
    EXPECT_EQ(uncompress(raw.data(), &n, reinterpret_cast<const Bytef*>(idat.data()), idat.size()),
              Z_OK);
    for (uint32_t y = 0; y < d.h; ++y) d.filters.push_back(raw[y * (d.w * 4 + 1)]);
    return d;
}

TEST(DibToPng, ConvertsTheBitmapLayoutsItAccepts) {
    // Two rows of a 3-pixel 24-bit picture, bottom row first in the block.
    std::vector<std::vector<uint8_t>> rows24 = {{1, 2, 3, 4, 5, 6, 7, 8, 9},
                                                {10, 11, 12, 13, 14, 15, 16, 17, 18}};
    auto up = dib_to_png(bitmap(3, 2, 24, 0, rows24));
    ASSERT_TRUE(up);
    Decoded d = decode(*up);
    EXPECT_EQ(d.w, 3u);
    EXPECT_EQ(d.h, 2u);
    // Top row is the block's last: blue, green, red become red, green, blue.
    EXPECT_EQ(std::vector<uint8_t>(d.rgba.begin(), d.rgba.begin() + 4),
              (std::vector<uint8_t>{12, 11, 10, 255}));
    EXPECT_EQ(std::vector<uint8_t>(d.rgba.begin() + 12, d.rgba.begin() + 16),
              (std::vector<uint8_t>{3, 2, 1, 255}));
    EXPECT_EQ(d.chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    EXPECT_EQ(d.filters, (std::vector<uint8_t>{1, 1})) << "the Sub filter on every row";

    // The same picture stored top row first gives the same file.
    auto down = dib_to_png(bitmap(3, -2, 24, 0, {rows24[1], rows24[0]}));
    ASSERT_TRUE(down);
    EXPECT_EQ(*down, *up);

    // 32 bits with no alpha anywhere: opaque.
    auto opaque = dib_to_png(bitmap(1, 1, 32, 0, {{9, 8, 7, 0}}));
    ASSERT_TRUE(opaque);
    EXPECT_EQ(decode(*opaque).rgba, (std::vector<uint8_t>{7, 8, 9, 255}));
    // Some alpha: copied as it is, transparent pixels stay transparent.
    auto alpha = dib_to_png(bitmap(2, 1, 32, 0, {{9, 8, 7, 0, 1, 2, 3, 128}}));
    ASSERT_TRUE(alpha);
    EXPECT_EQ(decode(*alpha).rgba, (std::vector<uint8_t>{7, 8, 9, 0, 3, 2, 1, 128}));

    // Bit fields after a 40-byte header: three masks, pixels from 52.
    auto fields = dib_to_png(bitmap(1, 1, 32, 3, {{9, 8, 7, 255}}, 40, 12));
    ASSERT_TRUE(fields);
    EXPECT_EQ(decode(*fields).rgba, (std::vector<uint8_t>{7, 8, 9, 255}));
    // A version-5 header holds its masks inside its 124 bytes.
    auto v5 = dib_to_png(bitmap(1, 1, 32, 3, {{9, 8, 7, 255}}, 124));
    ASSERT_TRUE(v5);
    EXPECT_EQ(decode(*v5).rgba, (std::vector<uint8_t>{7, 8, 9, 255}));
}

TEST(DibToPng, RefusesWhatItCannotRead) {
    const std::vector<std::vector<uint8_t>> one = {{1, 2, 3, 4}};
    struct Case {
        const char* what;
        std::string block;
    } cases[] = {
        {"16 bits", bitmap(1, 1, 16, 0, one)},
        {"8 bits", bitmap(1, 1, 8, 0, one)},
        {"run-length", bitmap(1, 1, 32, 1, one)},
        {"PNG inside", bitmap(1, 1, 32, 5, one)},
        {"zero height", bitmap(1, 0, 32, 0, one)},
        {"zero width", bitmap(0, 1, 32, 0, one)},
        {"negative width", bitmap(-1, 1, 32, 0, one)},
        {"rows missing", bitmap(1, 2, 32, 0, one)},
        {"short header", std::string(39, '\0')},
        {"header past the block", bitmap(1, 1, 32, 0, one).substr(0, 40)},
        {"huge picture", bitmap(0x7fffffff, 0x7fffffff, 32, 0, one)},
        {"huge header size",
         [&] {
             auto b = bitmap(1, 1, 32, 0, one);
             put32(b, 0, 0xffffffffu);
             return b;
         }()},
    };
    for (const auto& c : cases) EXPECT_FALSE(dib_to_png(c.block)) << c.what;
}

struct FakeClipboardFolder : ::testing::Test {
    cv::testing::TempDir dir;
    cv::testing::ScopedEnv env{{"CV_FAKE_CLIPBOARD", dir.path().string()},
                               {"DISPLAY", std::nullopt}};
    void put(const std::string& name, const std::string& bytes) {
        cv::testing::write_text(dir.path() / name, bytes);
    }
};

TEST_F(FakeClipboardFolder, PngIsGivenAsOfferedAndBitmapsAreConverted) {
    EXPECT_FALSE(read_clipboard_png());
    uint64_t empty = clipboard_change_count();
    EXPECT_NE(empty, 0u);
    // Trusted as it stands: not decoded, trailing bytes kept.
    put("clipboard.png", "\x89PNG-not-really-a-png-and-a-tail");
    EXPECT_EQ(read_clipboard_png(), "\x89PNG-not-really-a-png-and-a-tail");
    uint64_t with_png = clipboard_change_count();
    EXPECT_NE(with_png, empty);
    EXPECT_EQ(clipboard_change_count(), with_png) << "no change, same count";

    fs::remove(dir.path() / "clipboard.png");
    std::string file = "BM" + std::string(12, '\0') + bitmap(1, 1, 24, 0, {{9, 8, 7}});
    put("clipboard.bmp", file);
    auto png = read_clipboard_png();
    ASSERT_TRUE(png);
    EXPECT_EQ(decode(*png).rgba, (std::vector<uint8_t>{7, 8, 9, 255}));

    // Text on the clipboard changes the count but is no picture.
    fs::remove(dir.path() / "clipboard.bmp");
    put("clipboard.txt", "words");
    EXPECT_FALSE(read_clipboard_png());
}

TEST(ClipboardPicture, HooksReplaceTheClipboard) {
    set_clipboard_picture_hooks(
        {[] { return uint64_t{7}; },
         [] {
             return std::optional<ClipboardPicture>(
                 ClipboardPicture{ClipboardPictureForm::dib, bitmap(1, 1, 24, 0, {{1, 2, 3}})});
         }});
    EXPECT_EQ(clipboard_change_count(), 7u);
    auto png = read_clipboard_png();
    set_clipboard_picture_hooks({});
    ASSERT_TRUE(png);
    EXPECT_EQ(decode(*png).rgba, (std::vector<uint8_t>{3, 2, 1, 255}));
}

TEST(ClipboardPicture, NoDisplayNoPicture) {
    cv::testing::ScopedEnv env{{"DISPLAY", std::nullopt}, {"CV_FAKE_CLIPBOARD", std::nullopt}};
    EXPECT_FALSE(read_clipboard_png());
    EXPECT_EQ(clipboard_change_count(), 0u);
}

}  // namespace
}  // namespace cv::platform
