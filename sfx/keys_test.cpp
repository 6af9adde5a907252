// The library's text rules: keys, extensions, containment, copy folders and
// names, and the usage ranking.
#include "sfx/keys.h"

#include <gtest/gtest.h>

#include "core/path_text.h"
#include "sfx/ranking.h"
#include "sfx/trims.h"

namespace cv::sfx {
namespace {

TEST(SfxKeys, PathKeysExtensionsAndStems) {
    // Letter case counts; a name that is not UTF-8 keeps its bytes.
    EXPECT_EQ(sfx_path_key("/Media/SFX//Boom.WAV/"), "/Media/SFX//Boom.WAV");
    EXPECT_NE(sfx_path_key("/a/B.wav"), sfx_path_key("/a/b.wav"));
    EXPECT_EQ(sfx_path_key("/s/caf\xe9 \xff.wav"), "/s/" + path_to_text("caf\xe9 \xff.wav"));
    EXPECT_NE(sfx_path_key("/s/caf\xe9.wav"), sfx_path_key("/s/caf\xea.wav"));
    // A "\" is a character of a name: "x\y.wav" is not the file y.wav of x.
    EXPECT_NE(sfx_path_key("/s/x/y.wav"), sfx_path_key("/s/x\\y.wav"));
    EXPECT_EQ(sfx_path_key("/s/x\\y.wav"), "/s/x\\y.wav");
    EXPECT_EQ(sfx_item_key(" Hits//Big//Boom.WAV "), "Hits/Big/Boom.WAV");
    EXPECT_NE(sfx_item_key("x/y.wav"), sfx_item_key("x\\y.wav"));
    EXPECT_EQ(sfx_item_key("x/caf\xe9.wav"), path_to_text("x/caf\xe9.wav"));
    EXPECT_EQ(folded_key("Hits/Звук.WAV"), "hits/звук.wav");
    struct Case {
        const char* name;
        const char* ext;
        const char* stem;
    };
    const Case cases[] = {
        {"Boom.WAV", "wav", "Boom"}, {"a.b.mp3", "mp3", "a.b"}, {".hidden", "", ".hidden"},
        {"noext", "", "noext"},      {"..", "", ".."},          {"Kick take.2", "2", "Kick take"}};
    for (const auto& c : cases) {
        EXPECT_EQ(lower_ext(std::string("/x/") + c.name), c.ext) << c.name;
        EXPECT_EQ(file_stem(c.name), c.stem) << c.name;
    }
    EXPECT_EQ(section_of(std::string("music")), Section::music);
    for (auto s : {std::optional<std::string>("Music"), std::optional<std::string>("sfx"),
                   std::optional<std::string>(), std::optional<std::string>("")})
        EXPECT_EQ(section_of(s), Section::sfx);
}

TEST(SfxKeys, InsideFolderIsAByteTestOnKeys) {
    struct Case {
        const char* path;
        const char* folder;
        bool inside;
    };
    const Case cases[] = {
        {"/a/b.wav", "/a", true},     {"/a", "/a", false},       {"/ab/x.wav", "/a", false},
        {"/a/../b.wav", "/a", false}, {"/A/b.wav", "/a", false}, {"/a\\b.wav", "/a", false},
        {"../a/b", "../a", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_inside_folder(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
}

TEST(SfxKeys, CopyFolderFollowsTheLongestRoot) {
    const std::filesystem::path e = "/exp";
    const std::vector<std::string> roots = {"/d/SFX", "/d/SFX/Hits/"};
    EXPECT_EQ(trimmed_copy_path(roots, e, "/d/SFX/Hits/Big/boom.mp3"),
              e / "Обрезанные звуки" / "Hits" / "Big");
    EXPECT_EQ(trimmed_copy_path(roots, e, "/d/SFX/boom.mp3"), e / "Обрезанные звуки" / "SFX");
    EXPECT_EQ(trimmed_copy_path(roots, e, "/e/Downloads/pack/boom.wav"),
              e / "Обрезанные звуки" / "pack");
    EXPECT_EQ(trimmed_copy_path(roots, e, "/boom.wav"), e / "Обрезанные звуки" / "Звуки");
    // Two roots of one length: the later one names the folder.
    EXPECT_EQ(trimmed_copy_path({"/d/A/x", "/d/a/x"}, e, "/d/a/x/y/s.wav"),
              e / "Обрезанные звуки" / "x" / "y");
}

TEST(SfxKeys, CopyNamesAreClaimedPerSource) {
    TrimClaims claims;
    const std::filesystem::path d = "/exp/cut/SFX";
    auto a = claim_trim_copy_path(claims, d, "/s/kick.mp3", sfx_path_key("/s/kick.mp3"));
    auto b = claim_trim_copy_path(claims, d, "/s/kick.wav", sfx_path_key("/s/kick.wav"));
    auto again = claim_trim_copy_path(claims, d, "/s/kick.mp3", sfx_path_key("/s/kick.mp3"));
    EXPECT_EQ(a, d / "kick.wav");
    EXPECT_EQ(b, d / "kick (2).wav");
    EXPECT_EQ(again, d / "kick.wav");
    // A source lying at the first candidate never becomes its own copy.
    TrimClaims fresh;
    auto own = claim_trim_copy_path(fresh, d, (d / "kick.wav").string(),
                                    sfx_path_key((d / "kick.wav").string()));
    EXPECT_EQ(own, d / "kick (2).wav");
}

TEST(SfxRanking, UsageFadesThenRecencyThenName) {
    const uint64_t now = 10'000'000;
    EXPECT_DOUBLE_EQ(usage_score(0, 0, now, 14), 0.0);
    EXPECT_DOUBLE_EQ(usage_score(-5, 0, now, 14), 0.0);
    EXPECT_NEAR(usage_score(std::exp(1.0) - 1, now - 14 * 86400, now, 0), std::exp(-1.0), 1e-12);
    EXPECT_DOUBLE_EQ(usage_score(9, now + 50, now, -3), std::log(10.0));  // future: no fading
    struct Case {
        RankItem a, b;
        int order;
    };
    const Case cases[] = {
        {{0, 0, "b"}, {0, 500, "a"}, 1},  // equal usage: the later last use first
        {{0, 100, "x"}, {0, 200, "y"}, 1},
        {{0, 0, "beta"}, {0, 0, "Alpha"}, 1},  // names by their lower case
        {{5, now, "z"}, {5, now - 86400 * 30, "a"}, -1},
        {{1, 0, "Same"}, {1, 0, "same"}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(rank_effects(c.a, c.b, now, 14), c.order) << c.a.name;
}

}  // namespace
}  // namespace cv::sfx
