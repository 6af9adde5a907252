#include "effects/vault.h"

#include "effects/presets.h"
#include "effects/templates.h"
#include "effects/test_support.h"
#include "resolve/effects_apply.h"

namespace cv::effects {
namespace {

using testing::EffectsTest;
using VaultTest = EffectsTest;

TEST_F(VaultTest, EffectIdsThatAreNotFileNamesAreRefused) {
    const std::vector<std::string> bad = {"",
                                          ".",
                                          "..",
                                          "a ",
                                          "a.",
                                          "a/b",
                                          "a\\b",
                                          "a:b",
                                          std::string("a\x01"),
                                          "../../etc/passwd",
                                          std::string(121, 'x')};
    for (const auto& id : bad) {
        auto r = get_effect_code(id);
        ASSERT_FALSE(r) << id;
        EXPECT_EQ(r.error(), kBadEffectId) << id;
    }
    for (const std::string& id : {std::string(120, 'x'), std::string("Свечение")}) {
        auto r = get_effect_code(id);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), kNoEffectCode);
    }
}

TEST_F(VaultTest, CodeIsReadAsLossyText) {
    write(app_dir() / ".vault" / "glow.setting", "{ A = \xFF }");
    write(app_dir() / ".vault" / "empty.setting", "");
    EXPECT_EQ(*get_effect_code("glow"), "{ A = \xEF\xBF\xBD }");
    EXPECT_EQ(get_effect_code("empty").error(), kNoEffectCode);
    // The reader of the bridge checks its names as well.
    write(app_dir() / "secret.setting", "outside");
    EXPECT_EQ(vault_open(app_dir(), "../secret.setting"), "");
    EXPECT_EQ(vault_open(app_dir(), "glow.setting"), "{ A = \xEF\xBF\xBD }");
}

TEST_F(VaultTest, ReadinessAndInstalledIds) {
    EXPECT_FALSE(is_vault_ready());
    write(app_dir() / ".vault", "a file");
    EXPECT_FALSE(is_vault_ready());
    fs::remove(app_dir() / ".vault");
    fs::create_directories(app_dir() / ".vault");
    EXPECT_FALSE(is_vault_ready());
    fs::create_directories(app_dir() / ".vault" / "e.setting");
    EXPECT_TRUE(is_vault_ready());
    for (const char* n : {"a.setting", "b.SETTING", "c.txt", "d.setting.setting"})
        write(app_dir() / ".vault" / n, "x");
    auto found = get_installed_effect_ids();
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"a", "d", "e"}));
}

TEST_F(VaultTest, ApplyingFindsTheCodeStoreAndThePresets) {
    install_effect_sources();
    const std::string code =
        "{ Tools = ordered() { Soft = Blur { Inputs = { }, }, }, ActiveTool = \"Soft\" }";
    write(app_dir() / ".vault" / "glow.setting", code);
    ASSERT_TRUE(save_my_preset("Mine", "", "F", "effects", code));
    // davinci_apply writes the code into the bridge folder's apply_src.
    const fs::path bridge = home_.path() / "bridge";
    fs::create_directories(bridge);
    resolve::ApplyArgs args{"glow", "effect", std::nullopt};
    auto r = resolve::davinci_apply(args, Result<fs::path>(bridge), app_dir());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read(bridge / "apply_src" / "glow.setting"), code);
    const auto id = load_my_presets().presets.at(0).id;
    auto p = resolve::davinci_apply_preset(id, Result<fs::path>(bridge));
    EXPECT_TRUE(p) << p.error();
    resolve::set_effect_sources({});
}

TEST_F(VaultTest, TemplateRemovalTakesTheProgramsFilesAndKeepsTheUsersPresets) {
    for (const char* kind : {"Effects", "Generators", "Titles"}) {
        write(templates() / "Edit" / kind / "Corvanta Studio" / "User Presets" / "p.setting", "x");
        write(templates() / "Edit" / kind / "Corvanta Studio" / "glow.setting", "ours");
    }
    write(templates() / "Edit" / "Effects" / "Other" / "keep.setting", "x");
    // The tray's quit, then the effects screen's removal.
    for (auto removal : {&remove_effect_templates, &uninstall_effects_from_resolve}) {
        removal();
        for (const char* kind : {"Effects", "Generators", "Titles"}) {
            const fs::path dir = templates() / "Edit" / kind / "Corvanta Studio";
            EXPECT_EQ(read(dir / "User Presets" / "p.setting"), "x") << kind;
            EXPECT_FALSE(fs::exists(dir / "glow.setting")) << kind;
            write(dir / "glow.setting", "ours");
        }
    }
    EXPECT_TRUE(fs::exists(templates() / "Edit" / "Effects" / "Other" / "keep.setting"));
    fs::remove_all(templates() / "Edit");
    uninstall_effects_from_resolve();  // nothing there: nothing happens
    EXPECT_FALSE(fs::exists(templates() / "Edit"));
}

}  // namespace
}  // namespace cv::effects
