// Preview copies: which files, where they come from, and the cache budget.
#include "fonts/preview.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/files.h"
#include "fonts/catalog.h"
#include "fonts/fetch.h"
#include "fonts/test_support.h"

namespace cv::fonts {
namespace {

// A stand-in font file: the TrueType head, then filler.
std::string font_bytes(char fill) {
    return std::string("\0\1\0\0", 4) + std::string(96, fill);
}

using testing::error_of;

using testing::FontsWorld;

class PreviewTest : public FontsWorld {
  protected:
    // A file record served by the fake host, its bytes 100 copies of `tag`.
    Json file(const std::string& style, Json weight, bool italic, bool served = true) {
        const std::string path = "/" + style + ".ttf";
        if (served) host.put_text(path, font_bytes(style[0]));
        Json f{{"style", style}, {"weight", weight}, {"italic", italic}, {"url", url(path)}};
        return f;
    }
    std::vector<std::string> styles(const Json& entries) {
        std::vector<std::string> out;
        for (const auto& e : entries) out.push_back(e["style"].get<std::string>());
        return out;
    }
};

TEST_F(PreviewTest, ChoosesTheFilesToPrepare) {
    Json files = Json::array(
        {file("Light", 300, false), file("Medium", 500, false), file("Italic", 400, true)});
    Json italics = Json::array({file("Ital", 400, true), file("BoldItal", 700, true)});
    use_catalog(Json::array({
        Json{{"id", "f"}, {"name", "Fam"}, {"files", files}, {"preview_url", url("/Medium.ttf")}},
        Json{{"id", "it"},
             {"name", "It"},
             {"files", italics},
             {"preview_url", url("/BoldItal.ttf")}},
        Json{{"id", "made"},
             {"name", "Made"},
             {"files", italics},
             {"preview_url", url("/Made.ttf")}},
    }));
    host.put_text("/Made.ttf", font_bytes('m'));
    struct Case {
        const char* id;
        bool all, regular;
        std::vector<std::string> styles;
    } cases[] = {
        {"f", true, false, {"Light", "Medium", "Italic"}},
        {"f", true, true, {"Light", "Medium", "Italic"}},
        {"f", false, true, {"Light"}},        // 300 and 500 tie: the earlier wins
        {"f", false, false, {"Medium"}},      // the preview file
        {"it", false, true, {"BoldItal"}},    // only italics: the preview file
        {"made", false, false, {"Regular"}},  // a made-up record for preview_url
    };
    for (const auto& c : cases) {
        auto r = font_preview_files(c.id, c.all, c.regular);
        ASSERT_TRUE(r) << c.id << ": " << error_of(r);
        EXPECT_EQ(styles(*r), c.styles) << c.id << " all=" << c.all << " regular=" << c.regular;
    }
    auto made = font_preview_files("made", false, false).value();
    EXPECT_EQ(made[0]["weight"], 400);
    EXPECT_EQ(made[0]["italic"], false);
}

TEST_F(PreviewTest, AnswersFromInstalledAndCachedCopiesBeforeDownloading) {
    Json files = Json::array({file("Regular", 400, false), file("Bold", 700, false)});
    use_catalog(Json::array({Json{{"id", "fam"}, {"name", "Fam"}, {"files", files}}}));
    const fs::path installed = user_fonts() / "Fam-Regular.ttf";
    ASSERT_TRUE(cv::write_file_atomic(installed, std::string(100, 'R')));
    write_json_pretty(
        fonts_folder() / "installed.json",
        Json{{"fam", Json{{"files", Json::array({Json{{"path", installed.string()}}})}}}});
    const fs::path cached = cache_folder() / "fam-Fam-Bold.ttf";
    fs::create_directories(cache_folder());
    ASSERT_TRUE(cv::write_file_atomic(cached, std::string(100, 'B')));
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(cached, old);

    auto r = font_preview_files("fam", true, false);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[0]["path"], installed.string());
    EXPECT_EQ((*r)[1]["path"], cached.string());
    EXPECT_TRUE(host.requests().empty()) << "nothing downloaded";
    EXPECT_GT(fs::last_write_time(cached), old + std::chrono::hours(47)) << "the copy is renewed";
}

TEST_F(PreviewTest, FailedFilesAreSkippedAndLoggedAndNoFileMeansNet) {
    Json files = Json::array({file("Regular", 400, false), file("Lost", 400, false, false),
                              Json{{"style", "Web"}, {"url", url("/w.woff2")}}});
    use_catalog(Json::array({Json{{"id", "fam"}, {"name", "Fam"}, {"files", files}},
                             Json{{"id", "empty"}, {"name", "E"}, {"files", Json::array()}},
                             Json{{"id", "../up"}, {"name", "Up"}, {"files", files}}}));
    auto r = font_preview_files("fam", true, false);
    ASSERT_TRUE(r);
    EXPECT_EQ(styles(*r), std::vector<std::string>{"Regular"});
    EXPECT_TRUE(fs::exists(cache_folder() / "fam-Fam-Regular.ttf"));
    EXPECT_EQ(error_of(font_preview_files("empty", false, true)), "net");
    EXPECT_EQ(error_of(font_preview_files("nope", false, true)), "no_font");
    EXPECT_EQ(error_of(font_preview_files("../up", true, false)), "net")
        << "an id with a separator gets no copy";
    EXPECT_FALSE(fs::exists(data_root() / "up-Up-Regular.ttf"));
}

class CacheBudgetTest : public FontsWorld {
  protected:
    // A sparse file of `mib` MiB written `age` hours ago.
    void put(const std::string& name, uint64_t bytes, int age) {
        fs::create_directories(cache_folder());
        const fs::path p = cache_folder() / name;
        { std::ofstream(p).put('x'); }
        fs::resize_file(p, bytes);
        fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(age));
    }
};

TEST_F(CacheBudgetTest, PrunesOldestFirstDownToTheBudget) {
    const uint64_t mib = 1 << 20;
    put("oldest", 60 * mib, 50);
    put("older", 60 * mib, 40);
    put("new", 60 * mib, 2);
    put("newest", 71 * mib, 1);  // 251 MiB in all
    fs::create_directories(cache_folder() / "sub");
    prune_fonts_cache(cache_folder());
    EXPECT_FALSE(fs::exists(cache_folder() / "oldest"));
    EXPECT_TRUE(fs::exists(cache_folder() / "older")) << "191 MiB once the oldest is gone";
    EXPECT_TRUE(fs::exists(cache_folder() / "newest"));

    fs::remove_all(cache_folder());
    put("a", 150 * mib, 5);
    put("b", 100 * mib, 9);  // exactly 250 MiB
    prune_fonts_cache(cache_folder());
    EXPECT_TRUE(fs::exists(cache_folder() / "a"));
    EXPECT_TRUE(fs::exists(cache_folder() / "b"));
}

TEST_F(CacheBudgetTest, ClearingDeletesFilesBesideSubfolders) {
    EXPECT_EQ(clear_fonts_cache(), 0u) << "no folder";
    put("a", 1000, 1);
    put("b", 24, 1);
    fs::create_directories(cache_folder() / "keep");
    { std::ofstream(cache_folder() / "keep" / "inner").put('x'); }
    EXPECT_EQ(clear_fonts_cache(), 1024u);
    EXPECT_TRUE(fs::exists(cache_folder() / "keep" / "inner"));
    EXPECT_FALSE(fs::exists(cache_folder() / "a"));
}

}  // namespace
}  // namespace cv::fonts
