#include "webview/asset_protocol.h"

#include <gtest/gtest.h>

#include "webview/asset_map.h"

namespace cv::webview {
namespace {

TEST(AssetScope, TwentyThreeExtensionsInAnyCase) {
    struct Case {
        const char* path;
        bool allowed;
    };
    const Case cases[] = {
        {"/home/u/Music/kick.wav", true},
        {"/home/u/Music/KICK.WAV", true},
        {"/home/u/a.Mp3", true},
        {"/a/b/c/d.ogg", true},
        {"/x.flac", true},
        {"/x.m4a", true},
        {"/x.M4A", true},
        {"/x.aac", true},
        {"/x.aif", true},
        {"/x.AIFF", true},
        {"/x.opus", true},
        {"/x.wma", true},
        {"/v/clip.mp4", true},
        {"/v/clip.MOV", true},
        {"/v/clip.m4v", true},
        {"/v/clip.webm", true},
        {"/p/a.jpg", true},
        {"/p/a.JPEG", true},
        {"/p/a.png", true},
        {"/p/a.webp", true},
        {"/p/a.gif", true},
        {"/p/a.bmp", true},
        {"/f/a.ttf", true},
        {"/f/a.OTF", true},
        {"/f/a.woff2", true},
        {"/f/a.woff", false},
        {"/home/u/notes.txt", false},
        {"/home/u/.bashrc", false},
        {"/home/u/a.wav.txt", false},
        {"/home/u/wav", false},
        {"/home/u/a.wav/", false},
        {"/etc/passwd", false},
        {"/home/u/a.wave", false},
        {"/home/u/a.mp", false},
        {"/folder.wav/inner.txt", false},
        {"/dots/../x.wav", true},
    };
    EXPECT_EQ(kAssetScopeGlobs.size(), 23u);
    for (const auto& c : cases) EXPECT_EQ(asset_path_allowed(c.path), c.allowed) << c.path;
}

TEST(AssetScope, GlobSyntax) {
    struct Case {
        const char* glob;
        const char* path;
        bool match;
    };
    const Case cases[] = {
        {"**/*.[wW][aA][vV]", "/a/b.wav", true},
        {"**/*.[wW][aA][vV]", "b.wav", true},
        {"*.wav", "/a/b.wav", false},
        {"/a/*.wav", "/a/b.wav", true},
        {"/a/*.wav", "/a/c/b.wav", false},
        {"/a/**/b.wav", "/a/b.wav", true},
        {"/a/**/b.wav", "/a/x/y/b.wav", true},
        {"/a/?.wav", "/a/b.wav", true},
        {"/a/?.wav", "/a/bc.wav", false},
        {"[!a]x", "bx", true},
        {"[!a]x", "ax", false},
        {"[a-c]x", "bx", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(glob_match(c.glob, c.path), c.match) << c.glob << " " << c.path;
}

TEST(AssetScope, AddressesPercentEncodeThePath) {
    EXPECT_EQ(asset_address("/home/u/Звук 1.wav"),
              "/__asset/%2Fhome%2Fu%2F%D0%97%D0%B2%D1%83%D0%BA%201.wav");
    EXPECT_EQ(asset_content_type("/a/B.WAV"), "audio/wav");
    EXPECT_EQ(asset_content_type("/a/b.mov"), "video/quicktime");
}

TEST(AssetMap, TableLookupByExactKey) {
    static const char blob[] = "/index.html<html>/assets/logo.png";
    const AssetEntry table[] = {
        {blob, 11, blob + 11, 6},
        {blob + 17, 16, blob + 11, 6},
        {nullptr, 0, nullptr, 0},
    };
    auto lookup = table_lookup(table);
    ASSERT_TRUE(lookup("/index.html"));
    EXPECT_EQ(lookup("/index.html")->bytes, "<html>");
    EXPECT_EQ(lookup("/assets/logo.png")->bytes, "<html>");
    EXPECT_FALSE(lookup("/index.htm"));
    EXPECT_FALSE(lookup("/INDEX.html"));
    EXPECT_FALSE(lookup(""));
    EXPECT_EQ(asset_key_content_type("/assets/main-C5c9dcMl.js"), "text/javascript; charset=utf-8");
    EXPECT_EQ(asset_key_content_type("/assets/a.b/noext"), "application/octet-stream");
    EXPECT_EQ(asset_key_content_type("/assets/x.M4A"), "audio/mp4");
}

TEST(AssetMap, BrotliFaultsAreErrors) {
    EXPECT_FALSE(brotli_decompress("not brotli at all"));
    EXPECT_FALSE(brotli_decompress(""));
}

}  // namespace
}  // namespace cv::webview
