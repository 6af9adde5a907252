// The style files: fonts, the kind index, cards and look recipes.
#include "subs/styles.h"

#include <gtest/gtest.h>

#include "subs/test_support.h"

namespace cv::subs {
namespace {

using cv::testing::write_text;

TEST(Styles, FontRows) {
    auto fonts = read_style_fonts("/s",
                                  "Inter.ttf\tInter\tInter  Medium \r\n"
                                  "Same.ttf\tSame\tSame\n"
                                  "Other.ttf\tInter\tBold\n"
                                  "two\tfields\n"
                                  "bad\\name.ttf\tX\tX Bold\n"
                                  "dot.\tX\tX\n");
    ASSERT_EQ(fonts.size(), 3u);
    EXPECT_EQ(fonts[0].file, "/s/fonts/Inter.ttf");
    EXPECT_EQ(fonts[0].family, "Inter");
    EXPECT_EQ(fonts[0].style, "Medium");
    EXPECT_EQ(fonts[1].style, "");
    EXPECT_EQ(fonts[2].style, "") << "a face name that does not begin with the family";
}

TEST(Styles, IndexKeepsTheLastValidLine) {
    auto index =
        read_style_index("a\tfx\t1\t2\t3\na\tlive\t1\t2\t3\nb\tLive\t1\t2\t3\nc\tfx\t1\t2\n");
    EXPECT_EQ(index, (std::map<std::string, std::string>{{"a", "live"}}));
}

TEST(Styles, CardsTakeTheirKindFromThePictureFolderThenTheIndex) {
    cv::testing::TempDir tmp;
    StyleCatalog cat;
    cat.subs = tmp.path();
    cat.cards = tmp.path() / "cards";
    cat.index = {{"pic_live", "fx"}, {"plain_idx", "live"}};
    cat.styles = Json{{"pic_live", {{"font", "Inter"}}}};
    cat.fonts = {{"/f/Inter.ttf", "Inter", "Medium"}};
    write_text(cat.cards / "live" / "pic_live.webp", "x");
    write_text(cat.cards / "plain_idx.jpg", "x");
    for (const char* f : {"b.JPG", "a.jpg", "B.jpg", "c.jpeg", ".jpg"})
        write_text(cat.cards / "style-frames" / f, "x");

    struct Case {
        const char* line;
        const char* kind;
        bool has_card;
    } cases[] = {
        {"pic_live\tpop\tbounce\tИмя", "live", true},
        {"plain_idx\tpop\tb\tИмя", "live", true},
        {"nopic_fx\tpop\tb\tИмя", "fx", false},
        {"nopic_live\t\t\tИмя", "live", false},
    };
    for (const auto& c : cases) {
        auto card = build_style_cards(cat, c.line);
        ASSERT_TRUE(card) << c.line;
        EXPECT_EQ((*card)["kind"], c.kind) << c.line;
        EXPECT_EQ((*card)["card"].get<std::string>().empty(), !c.has_card) << c.line;
    }
    auto live = *build_style_cards(cat, "pic_live\tpop\tbounce\tИмя\texit\tvfx\tdesc\tM");
    std::vector<std::string> keys;
    for (auto it = live.begin(); it != live.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "group", "look", "name", "exit", "vfx", "desc",
                                              "size", "card", "frames", "recipe", "tp", "fonts",
                                              "kind"}));
    EXPECT_EQ(live["tp"], (Json{{"font", "Inter"}}));
    EXPECT_EQ(live["fonts"][0]["style"], "Medium");
    auto fx = *build_style_cards(cat, "nopic_fx\tpop\tb\tИмя");
    EXPECT_TRUE(fx["tp"].is_null());
    EXPECT_TRUE(fx["fonts"].is_null());
    auto frames = *build_style_cards(cat, "frames\tpop\tb\tИмя");
    EXPECT_EQ(frames["frames"], (Json{(cat.cards / "style-frames" / "B.jpg").string(),
                                      (cat.cards / "style-frames" / "a.jpg").string(),
                                      (cat.cards / "style-frames" / "b.JPG").string()}));
    for (const char* not_style : {"#c\ta\tb\tc\td", "three\tfields\tonly", "\ta\tb\tc"})
        EXPECT_FALSE(build_style_cards(cat, not_style)) << not_style;
}

TEST(Styles, LookRecipes) {
    const char* catalog =
        "short\tpop\tb\tn\te\n"
        "fxa\tpop\tbounce\tn\te\t\n"
        "fxb\tpop\tbounce\tn\te\tglow\td\n"
        "nolook\tpop\t\tn\te\tglow\n";
    EXPECT_EQ(look_recipe(catalog, "fxa"), "look=pop/bounce&vfx=-&enter=none&exit=own");
    EXPECT_EQ(look_recipe(catalog, "fxb"), "look=pop/bounce&vfx=glow&enter=none&exit=own");
    EXPECT_FALSE(look_recipe(catalog, "short"));
    EXPECT_FALSE(look_recipe(catalog, "nolook"));
    EXPECT_FALSE(look_recipe(catalog, "missing"));
}

}  // namespace
}  // namespace cv::subs
