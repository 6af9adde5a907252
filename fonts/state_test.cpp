// installed.json, the fonts state, family keys and favourites.
#include "fonts/state.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "core/files.h"
#include "core/owned_files.h"
#include "fonts/catalog.h"
#include "fonts/test_support.h"
#include "platform/fonts.h"

namespace cv::fonts {
namespace {

using testing::error_of;

using testing::FontsWorld;

std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
    return out;
}

TEST(FamilyKey, KeepsLettersDigitsSpacesAndAmpersands) {
    struct Case {
        const char* name;
        const char* key;
    } cases[] = {{"Open Sans-Bold", "open sansbold"},
                 {"Times New Roman", "times new roman"},
                 {"Шрифт  Два_3", "шрифт  два3"},
                 {"A & B (x)", "a & b x"}};
    for (const auto& c : cases) EXPECT_EQ(family_key(c.name), c.key) << c.name;
}

TEST(FamilyKeys, CutsOffTrailingStyleWordsAndNumbers) {
    struct Case {
        const char* value_name;
        std::unordered_set<std::string> keys;
    } cases[] = {
        {"Arial Bold Italic (TrueType)", {"arial", "arial bold", "arial bold italic"}},
        {"Roboto Condensed Light", {"roboto condensed", "roboto condensed light"}},
        {"Foo 700", {"foo", "foo 700"}},
        {"Cambria & Cambria Math (TrueType)", {"cambria", "cambria math"}},
        {"Segoe UI Variable Display (TrueType)", {"segoe ui variable display"}},
    };
    for (const auto& c : cases) {
        std::unordered_set<std::string> keys;
        for (const auto& face : face_names_of_value(c.value_name)) add_family_keys(face, keys);
        EXPECT_EQ(keys, c.keys) << c.value_name;
    }
}

TEST(SwapRemove, MovesTheLastEntryIntoTheGap) {
    Json o = json::parse(R"({"a":1,"b":2,"c":3,"d":4})").value();
    EXPECT_TRUE(swap_remove(o, "b"));
    EXPECT_EQ(keys_of(o), (std::vector<std::string>{"a", "d", "c"}));
    EXPECT_TRUE(swap_remove(o, "c"));
    EXPECT_EQ(keys_of(o), (std::vector<std::string>{"a", "d"}));
    EXPECT_FALSE(swap_remove(o, "zz"));
}

class StateTest : public FontsWorld {
  protected:
    void installed(const char* text) {
        write_json_pretty(fonts_folder() / "installed.json", json::parse(text).value());
    }
    Json stored() { return read_json_file(fonts_folder() / "installed.json"); }
    fs::path place(const std::string& name, const std::string& bytes = std::string(100, 'f')) {
        // As the program places them: on its record of its own files.
        const fs::path p = user_fonts() / name;
        fs::create_directories(p.parent_path());
        EXPECT_TRUE(cv::write_owned_file(p, bytes));
        return p;
    }
};

TEST_F(StateTest, PendingDeletionsAreRetriedInsideTheUserFolderOnly) {
    const fs::path deletable = place("old.ttf");
    const fs::path outside = tmp / "elsewhere.ttf";
    ASSERT_TRUE(cv::write_file_atomic(outside, "x"));
    installed(("{\"fam\":{\"files\":[]},\"_pending\":[\"" + (tmp / "gone.ttf").string() +
               "\",5,\"" + deletable.string() + "\",\"" + outside.string() +
               "\"],\"_notes\":\"kept\",\"last\":{}}")
                  .c_str());
    scan_fonts_state();
    EXPECT_FALSE(fs::exists(deletable));
    EXPECT_TRUE(fs::exists(outside)) << "a path outside the user font folder is never deleted";
    EXPECT_EQ(keys_of(stored()), (std::vector<std::string>{"fam", "last", "_notes"}));
}

TEST_F(StateTest, AFileStillHeldStaysPending) {
    const fs::path held = place("held.ttf");
    installed(("{\"_pending\":[\"" + held.string() + "\"]}").c_str());
    set_delete_file_for_tests([](const fs::path&) { return false; });
    scan_fonts_state();
    EXPECT_EQ(stored()["_pending"], Json::array({held.string()}));
    set_delete_file_for_tests({});
    scan_fonts_state();
    EXPECT_FALSE(stored().contains("_pending"));
    EXPECT_FALSE(fs::exists(held));
}

TEST_F(StateTest, ReportsFamiliesWithAFileOnDisk) {
    const fs::path second = place("b.ttf");
    installed(("{\"three\":{\"at\":7,\"files\":[{\"path\":\"/no/a.ttf\"},{\"path\":\"" +
               second.string() +
               "\"},{\"reg\":\"x\"}]},"
               "\"gone\":{\"at\":1,\"files\":[{\"path\":\"/no/c.ttf\"}]},"
               "\"no_at\":{\"files\":[{\"path\":\"" +
               second.string() + "\"}]}}")
                  .c_str());
    Json state = scan_fonts_state();
    EXPECT_EQ(keys_of(state), (std::vector<std::string>{"installed", "system", "favs", "dir"}));
    EXPECT_EQ(
        state["installed"]["three"],
        (Json{
            {"at", 7}, {"files", 3}, {"paths", Json::array({"/no/a.ttf", second.string(), ""})}}));
    EXPECT_FALSE(state["installed"].contains("gone"));
    EXPECT_EQ(state["installed"]["no_at"]["at"], 0);
    EXPECT_TRUE(stored().contains("gone")) << "absent from the answer, still on record";
    EXPECT_EQ(state["dir"], user_fonts().string());
}

TEST_F(StateTest, ListsCatalogueFamiliesTheSystemHasFromElsewhere) {
    place("DejaVuSans.ttf", testing::dejavu("DejaVuSans.ttf"));
    place("DejaVuSerif.ttf", testing::dejavu("DejaVuSerif.ttf"));
    platform::reload_fonts();
    use_catalog(Json::array({
        Json{{"id", "sans"}, {"name", "DejaVu Sans"}},
        Json{{"id", "by-name"}, {"name", "DejaVu Serif"}, {"font_family", "   "}},
        Json{{"id", "by-face"}, {"name", "Other"}, {"font_family", "DejaVu Serif"}},
        Json{{"id", "absent"}, {"name", "Nowhere Grotesk"}},
        Json{{"id", "ours"}, {"name", "DejaVu Sans"}},
    }));
    installed(("{\"ours\":{\"files\":[{\"path\":\"" + (user_fonts() / "DejaVuSans.ttf").string() +
               "\"}]}}")
                  .c_str());
    Json state = scan_fonts_state();
    EXPECT_EQ(state["system"], Json::array({"sans", "by-name", "by-face"}));
    EXPECT_TRUE(state["installed"].contains("ours")) << "installed wins over system";
}

TEST_F(StateTest, FavouritesAsStored) {
    struct Case {
        const char* file;
        Json favs;
    } cases[] = {{R"({"a":1})", Json::array()},
                 {R"(["x",5])", Json::array({"x", 5})},
                 {"not json", Json::array()}};
    for (const auto& c : cases) {
        fs::create_directories(fonts_folder());
        ASSERT_TRUE(cv::write_file_atomic(fonts_folder() / "favs.json", c.file));
        EXPECT_EQ(scan_fonts_state()["favs"], c.favs) << c.file;
    }
}

TEST_F(StateTest, FavouritesComeFirstOnceAndOnlyFromTheCatalogue) {
    const fs::path favs = fonts_folder() / "favs.json";
    EXPECT_EQ(fonts_fav("dejavu-serif", true).value(), Json::array({"dejavu-serif"}))
        << "a missing file is created";
    struct Case {
        const char* stored;
        const char* id;
        bool on;
        Json answer;
    } cases[] = {
        {R"(["dejavu-sans","dejavu-serif"])", "dejavu-serif", true,
         Json::array({"dejavu-serif", "dejavu-sans"})},
        {R"(["dejavu-sans"])", "no-such-family", true, Json::array({"dejavu-sans"})},
        {R"(["dejavu-sans"])", "dejavu-serif", false, Json::array({"dejavu-sans"})},
        {R"(["dejavu-sans","x","dejavu-sans"])", "dejavu-sans", true,
         Json::array({"dejavu-sans", "x"})},
        {R"(["a",3,{"b":1},"c"])", "z", false, Json::array({"a", "c"})},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(cv::write_file_atomic(favs, c.stored));
        EXPECT_EQ(fonts_fav(c.id, c.on).value(), c.answer) << c.stored;
        EXPECT_EQ(read_json_file(favs), c.answer) << "written as answered";
    }
}

TEST(FavouritesWithoutDataRoot, AnswerNoDir) {
    cv::testing::ScopedEnv env{
        {"LOCALAPPDATA", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}, {"HOME", std::nullopt}};
    EXPECT_EQ(error_of(fonts_fav("dejavu-sans", true)), "no_dir");
}

}  // namespace
}  // namespace cv::fonts
