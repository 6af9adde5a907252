// The fonts rows as the dispatcher calls them: names, kinds, argument
// errors and replies.
#include <gtest/gtest.h>

#include <map>

#include "commands/row_test_support.h"
#include "core/test_fixtures.h"

namespace cv::cmd {
namespace {

TEST(FontsRows, AreRegisteredWithTheirKinds) {
    const std::map<std::string, Kind> expected = {
        {"fonts_catalog", Kind::async},    {"fonts_catalog_refresh", Kind::async},
        {"fonts_state", Kind::async},      {"fonts_fav", Kind::async},
        {"fonts_preview", Kind::async},    {"fonts_cache_clear", Kind::async},
        {"fonts_install", Kind::async},    {"fonts_remove", Kind::async},
        {"get_system_fonts", Kind::async}, {"get_font_styles", Kind::async},
    };
    expect_row_kinds(expected);
}

TEST(FontsRows, DecodeTheirArguments) {
    cv::testing::TempDir tmp;
    cv::testing::ScopedEnv env{{"LOCALAPPDATA", (tmp / "local").string()},
                               {"XDG_DATA_HOME", (tmp / "share").string()}};
    const Refusal cases[] = {
        {"fonts_preview", Json{{"id", "dejavu-sans"}},
         "invalid args `all` for command `fonts_preview`: command fonts_preview missing required "
         "key all"},
        {"fonts_preview", Json{{"id", 5}, {"all", true}},
         "invalid args `id` for command `fonts_preview`: invalid type: integer `5`, expected a "
         "string"},
        {"fonts_fav", Json{{"id", "x"}},
         "invalid args `on` for command `fonts_fav`: command fonts_fav missing required key on"},
        {"fonts_install", Json::object(),
         "invalid args `id` for command `fonts_install`: command fonts_install missing required "
         "key id"},
        {"fonts_remove", Json{{"id", "never-installed"}}, "not_mine"},
        {"fonts_preview", Json{{"id", "nope"}, {"all", false}, {"regular", nullptr}}, "no_font"},
        {"get_font_styles", Json::object(),
         "invalid args `family` for command `get_font_styles`: command get_font_styles missing "
         "required key family"},
    };
    expect_refusals(cases);
    auto catalog = call("fonts_catalog");
    ASSERT_TRUE(catalog);
    EXPECT_EQ((*catalog)["from"], "builtin");
    EXPECT_EQ(call("fonts_fav", Json{{"id", "dejavu-sans"}, {"on", true}}).value(),
              Json::array({"dejavu-sans"}));
    EXPECT_EQ(call("fonts_cache_clear").value(), 0);
    EXPECT_TRUE(call("get_system_fonts").value().is_array());
}

}  // namespace
}  // namespace cv::cmd
