#include "resolve/effects_apply.h"

#include <gtest/gtest.h>

#include <map>

#include "resolve/effects_fusion.h"
#include "resolve/effects_test_support.h"

namespace cv::resolve {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

const char* kBlur =
    "{ Tools = ordered() { Soft = Blur { Inputs = { }, }, }, ActiveTool = \"Soft\" }";
const char* kCard =
    "{ Tools = ordered() { Card = MacroOperator { Tools = ordered() { T = TextPlus { } } } } }";

// Effect code by id and presets, as the effects library would answer.
struct Sources {
    std::map<std::string, std::string> code;
    std::vector<EffectPreset> presets;
    Sources() {
        set_effect_sources({[this](const fs::path&, const std::string& id) {
                                auto it = code.find(id);
                                return it == code.end() ? std::string() : it->second;
                            },
                            [this] { return presets; }});
        set_request_clock([] { return std::optional<uint64_t>(1700000000123); });
    }
    ~Sources() {
        set_effect_sources({});
        set_request_clock({});
    }
};

std::map<std::string, std::string> command_lines(const fs::path& bridge) {
    std::map<std::string, std::string> out;
    std::string text = read_text(bridge / "command.txt");
    EXPECT_TRUE(text.ends_with("\n")) << text;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        std::string line = text.substr(start, nl - start);
        size_t eq = line.find('=');
        out[line.substr(0, eq)] = line.substr(eq + 1);
        start = nl + 1;
    }
    return out;
}

class ApplyTest : public ::testing::Test {
  protected:
    TempDir dir;
    fs::path bridge = dir / "bridge";
    fs::path app = dir / "app";
    Sources sources;
};

TEST_F(ApplyTest, RefusesIdsThatCannotNameAFile) {
    sources.code["x"] = kBlur;
    for (const std::string& id :
         std::vector<std::string>{"../x", "x.", "a:b", std::string(121, 'a'), ""}) {
        auto r = davinci_apply({id, "Effect", std::nullopt}, bridge, app);
        ASSERT_FALSE(r.has_value()) << id;
        EXPECT_EQ(r.error(), "Неверный id эффекта");
    }
    std::string long_ok = std::string(59, 'a') + " " + std::string(60, 'b');
    sources.code[long_ok] = kBlur;
    EXPECT_TRUE(davinci_apply({long_ok, "Effect", std::nullopt}, bridge, app).has_value());
    EXPECT_FALSE(fs::exists(bridge / "apply_src" / "..x.setting"));
}

TEST_F(ApplyTest, FailuresInOrder) {
    Result<fs::path> no_bridge = fail("нет папки DaVinci Resolve");
    EXPECT_EQ(davinci_apply({"fx", "Effect", {}}, no_bridge, app).error(),
              "нет папки DaVinci Resolve");
    EXPECT_EQ(davinci_apply({"fx", "Effect", {}}, bridge, std::nullopt).error(),
              "нет app_data_dir");
    sources.code["blank"] = " \n\t";
    EXPECT_EQ(davinci_apply({"blank", "Effect", {}}, bridge, app).error(),
              "Макрос эффекта не найден в хранилище — нажмите «Обновить».");
    set_request_clock([] { return std::optional<uint64_t>(); });
    sources.code["fx"] = kBlur;
    EXPECT_EQ(davinci_apply({"fx", "Title", {}}, bridge, app).error(),
              "second time provided was later than self");
}

TEST_F(ApplyTest, KindFromTheEffectType) {
    sources.code["fx"] = kBlur;
    sources.code["card"] = kCard;
    struct Case {
        const char* id;
        const char* type;
        const char* mode;  // nullptr: an effect command
    };
    const Case cases[] = {
        {"fx", "Title", "title"},
        {"fx", "Lower Thirds Title", "title"},
        {"fx", "Title Generator", "generator"},
        {"fx", "Generator", "generator"},
        {"card", "Effect", "title"},
        {"fx", "Effect", nullptr},
    };
    for (const auto& c : cases) {
        auto r = davinci_apply({c.id, c.type, std::string("Имя\r\nвторое")}, bridge, app);
        ASSERT_TRUE(r.has_value()) << c.type << ": " << r.error();
        auto lines = command_lines(bridge);
        EXPECT_EQ(lines["ID"], "1700000000123");
        EXPECT_EQ(lines["EFFECT"], c.id);
        EXPECT_EQ(lines["SETTING"],
                  (bridge / "apply_src" / (std::string(c.id) + ".setting")).string());
        if (c.mode) {
            EXPECT_EQ(*r, std::string("Команда титра отправлена (ID=1700000000123, MODE=") +
                              c.mode + ")");
            EXPECT_EQ(lines["MODE"], c.mode) << c.type;
            EXPECT_EQ(lines["NAME"], "Имя  второе");
            EXPECT_EQ(lines.count("COMP"), 0u);
        } else {
            EXPECT_EQ(*r, "Команда отправлена (ID=1700000000123)");
            EXPECT_EQ(lines.count("MODE"), 0u) << c.type;
            EXPECT_EQ(lines["COMP"], (bridge / "effect_comps" / "fx.comp").string());
        }
    }
    // The code is stored exactly as obtained.
    EXPECT_EQ(read_text(bridge / "apply_src" / "card.setting"), kCard);
    davinci_apply({"fx", "Title", std::nullopt}, bridge, app);
    EXPECT_EQ(command_lines(bridge)["NAME"], "");
}

TEST_F(ApplyTest, PlainEffectOnAFreshClipHasABaseComposition) {
    // Nothing ever wrote base.comp (start-up removes it): the built-in one
    // stands in, and the effect comp is built from it.
    sources.code["fx"] = kBlur;
    auto r = davinci_apply({"fx", "Effect", std::nullopt}, bridge, app);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(read_text(bridge / "base.comp"), builtin_base_comp());
    std::string comp = read_text(bridge / "effect_comps" / "fx.comp");
    EXPECT_NE(comp.find("Soft = Blur"), std::string::npos);
    EXPECT_NE(comp.find("SourceOp = \"Soft\""), std::string::npos);
    // A base the user placed is used as it is.
    write_text(bridge / "base.comp", "MediaOut1 = Saver { Inputs = { } }");
    EXPECT_EQ(davinci_apply({"fx", "Effect", std::nullopt}, bridge, app).error(),
              "в base.comp не найден вход Saver");
    EXPECT_FALSE(fs::exists(bridge / "command.txt.tmp"));
}

TEST_F(ApplyTest, LastAppliedIsForgottenByEveryApply) {
    sources.code["fx"] = kBlur;
    fs::create_directories(bridge);
    EXPECT_EQ(davinci_last_applied(bridge), std::nullopt);
    write_text(bridge / "last_applied.txt", "  Soft_cv1\n");
    EXPECT_EQ(davinci_last_applied(bridge), "Soft_cv1");
    ASSERT_TRUE(davinci_apply({"fx", "Effect", std::nullopt}, bridge, app).has_value());
    EXPECT_EQ(davinci_last_applied(bridge), std::nullopt);
    write_text(bridge / "last_applied.txt", " \n");
    EXPECT_EQ(davinci_last_applied(bridge), std::nullopt);
    EXPECT_EQ(davinci_last_applied(Result<fs::path>(fail("нет папки DaVinci Resolve"))),
              std::nullopt);
}

TEST_F(ApplyTest, Presets) {
    sources.presets = {{"p1", "Мой титр", "Titles", kBlur},
                       {"p2", "Gen", "generators", kBlur},
                       {"p3", "Single", "title", kBlur},
                       {"p4", "Empty", "effects", "  "},
                       {"bad/id", "Bad", "effects", kBlur}};
    EXPECT_EQ(davinci_apply_preset("nope", bridge).error(), "Пресет не найден");
    EXPECT_EQ(davinci_apply_preset("P1", bridge).error(), "Пресет не найден");
    EXPECT_EQ(davinci_apply_preset("p4", bridge).error(), "У пресета пустой код");
    EXPECT_EQ(davinci_apply_preset("bad/id", bridge).error(), "Неверный id пресета");

    ASSERT_TRUE(davinci_apply_preset("p1", bridge).has_value());
    auto lines = command_lines(bridge);
    EXPECT_EQ(lines["MODE"], "title");
    EXPECT_EQ(lines["NAME"], "Мой титр");
    EXPECT_EQ(lines["EFFECT"], "p1");
    ASSERT_TRUE(davinci_apply_preset("p2", bridge).has_value());
    EXPECT_EQ(command_lines(bridge)["MODE"], "generator");
    // "title" in the singular is an effect.
    ASSERT_TRUE(davinci_apply_preset("p3", bridge).has_value());
    EXPECT_EQ(command_lines(bridge).count("MODE"), 0u);
    EXPECT_EQ(command_lines(bridge)["COMP"], (bridge / "effect_comps" / "p3.comp").string());
}

}  // namespace
}  // namespace cv::resolve
