#include "resolve/effects_fusion.h"

#include <gtest/gtest.h>

namespace cv::resolve {
namespace {

const char* kBase =
    "Composition {\n\tTools = ordered() {\n\t\tMediaIn1 = MediaIn { },\n"
    "\t\tMediaOut1 = Saver {\n\t\t\tInputs = {\n\t\t\t\tInput = Input { SourceOp = \"MediaIn1\", "
    "Source = \"Output\", },\n"
    "\t\t\t},\n\t\t},\n\t},\n}\n";

TEST(SettingText, ParseFindsToolsAndMainTool) {
    struct Case {
        const char* text;
        const char* tools;  // expected inner text, or nullptr
        const char* main;   // expected main tool, or the error text
    };
    const Case cases[] = {
        {"{ Tools = ordered() { Blur1 = Blur { }, }, ActiveTool = \"Blur1\" }", "Blur1 = Blur { },",
         "Blur1"},
        {"{ Tools = ordered() {  Glow = Blur { }  } }", "Glow = Blur { }", "Glow"},
        // An empty ActiveTool falls back to the name before the first "=".
        {"{ Tools = ordered() { Soft = Blur { } }, ActiveTool = \"\" }", "Soft = Blur { }", "Soft"},
        {"{ Tools = { A = B { C = { } } } }", "A = B { C = { } }", "A"},
        {"{ nothing here }", nullptr, "setting: нет Tools"},
        {"{ Tools = ordered() ", nullptr, "setting: нет { после Tools"},
        {"{ Tools = ordered() { A = B { ", nullptr, "setting: несбалансированные скобки"},
        {"{ Tools = ordered() { = B { } } }", nullptr, "не определил главный инструмент эффекта"},
    };
    for (const auto& c : cases) {
        auto r = parse_setting_tools(c.text);
        if (c.tools) {
            ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error();
            EXPECT_EQ(r->tools, c.tools) << c.text;
            EXPECT_EQ(r->main_tool, c.main) << c.text;
        } else {
            ASSERT_FALSE(r.has_value()) << c.text;
            EXPECT_EQ(r.error(), c.main) << c.text;
        }
    }
}

TEST(SettingText, TypesPortsAndDefinitions) {
    EXPECT_EQ(setting_tool_type("Blur1 = Blur {", "Blur1"), "Blur");
    EXPECT_EQ(setting_tool_type("Fx = ofx.com.vendor.Glow{", "Fx"), "ofx.com.vendor.Glow");
    EXPECT_EQ(setting_tool_type("Fx Blur", "Fx"), "");
    EXPECT_EQ(setting_tool_type("Other = Blur", "Fx"), "");

    const char* macro =
        "M = MacroOperator { Inputs = { MainInput1 = InstanceInput { SourceOp = \"In\", "
        "Source = \"Input\", }, }, Outputs = { MainOutput1 = InstanceOutput { SourceOp = \"Out\", "
        "Source = \"Output\", }, }, }";
    auto in = macro_instance_port(macro, "MainInput1");
    ASSERT_TRUE(in);
    EXPECT_EQ(in->source_op, "In");
    EXPECT_EQ(in->source, "Input");
    EXPECT_EQ(macro_instance_port(macro, "MainOutput1")->source_op, "Out");
    EXPECT_FALSE(macro_instance_port("M = MacroOperator { }", "MainInput1"));
    EXPECT_EQ(quoted_value_after("K = \"\"", "K"), "");
    EXPECT_FALSE(quoted_value_after("K = 5", "K"));

    struct Def {
        const char* tools;
        const char* name;
        std::optional<size_t> at;
    };
    const Def defs[] = {
        {"Blur1 = Blur {", "Blur1", 0},
        {"MyBlur1 = Blur { }, Blur1 = Blur {", "Blur1", 20},
        {"X = M { Input = Input { SourceOp = \"Blur1\" } }, Blur1=Blur{", "Blur1", 48},
        {"SourceOp = \"Blur1\"", "Blur1", std::nullopt},
        {"Blur1", "Blur1", std::nullopt},
        {"Blur1 =", "Blur1", 0},
    };
    for (const auto& d : defs) EXPECT_EQ(find_tool_definition(d.tools, d.name), d.at) << d.tools;
}

TEST(SettingText, InputlessMacroIsATitle) {
    EXPECT_TRUE(
        is_inputless_macro("{ Tools = ordered() { T = MacroOperator { Outputs = { } } } }"));
    EXPECT_TRUE(is_inputless_macro("{ Tools = ordered() { T = GroupOperator { } } }"));
    EXPECT_FALSE(
        is_inputless_macro("{ Tools = ordered() { T = MacroOperator { Inputs = { MainInput1 = "
                           "InstanceInput { SourceOp = \"A\", "
                           "Source = \"Input\" } } } } }"));
    EXPECT_FALSE(is_inputless_macro("{ Tools = ordered() { T = Blur { } } }"));
    EXPECT_FALSE(is_inputless_macro("garbage"));
}

TEST(EffectComp, WiresTheEffectBetweenMediaInAndTheSaver) {
    struct Case {
        const char* setting;
        const char* wired;  // text the comp must contain
        const char* saver;  // SourceOp of the Saver afterwards
    };
    const Case cases[] = {
        {"{ Tools = ordered() { Fx = ofx.com.vendor.Glow { Inputs = { Gain = Input { Value = 1, }, "
         "}, }, }, }",
         "Inputs = {\n\t\t\t\tSource = Input { SourceOp = \"MediaIn1\", Source = \"Output\", },",
         "Fx"},
        {"{ Tools = ordered() { Fx = OFX.com.vendor.Glow { Inputs = { }, }, }, }",
         "Input = Input { SourceOp = \"MediaIn1\", Source = \"Output\", },", "Fx"},
        {"{ Tools = ordered() { Soft = Blur { ViewInfo = OperatorInfo { }, } } }",
         "Soft = Blur {\n\t\t\tInputs = { Input = Input { SourceOp = \"MediaIn1\", Source = "
         "\"Output\", }, },",
         "Soft"},
        {"{ Tools = ordered() { G = MacroOperator { Inputs = { MainInput1 = InstanceInput { "
         "SourceOp = \"B\", "
         "Source = \"Input\", }, }, Outputs = { MainOutput1 = InstanceOutput { SourceOp = \"C\", "
         "Source = "
         "\"Output\", }, }, Tools = ordered() { B = Blur { Inputs = { }, }, C = Merge { }, }, }, "
         "}, }",
         "B = Blur { Inputs = {\n\t\t\t\tInput = Input { SourceOp = \"MediaIn1\"", "C"},
    };
    for (const auto& c : cases) {
        auto comp = build_effect_comp(kBase, c.setting);
        ASSERT_TRUE(comp.has_value()) << c.setting << ": " << comp.error();
        EXPECT_NE(comp->find(c.wired), std::string::npos) << *comp;
        size_t saver = comp->find("MediaOut1 = Saver");
        ASSERT_NE(saver, std::string::npos);
        EXPECT_NE(comp->find(std::string("SourceOp = \"") + c.saver + "\"", saver),
                  std::string::npos)
            << *comp;
        // One comma between the tools and the Saver, never two.
        EXPECT_EQ(comp->find(",,"), std::string::npos) << *comp;
        EXPECT_EQ(comp->find(",\n\t\t,"), std::string::npos) << *comp;
    }
}

// A setting saved from a clip, or one whose active tool is the end of its
// chain: the media reaches the head of the chain, once, and nothing reads a
// tool the clip does not have.
TEST(EffectComp, TheMediaReachesTheHeadOfTheSettingsChain) {
    struct Case {
        const char* what;
        const char* setting;
        const char* head;  // the tool that must read MediaIn1
        const char* next;  // the definition after the head's
        int inputs;        // image inputs in the comp, the Saver's included
    };
    const Case cases[] = {
        {"chain", R"({ Tools = ordered() {
            Soft1 = Blur { Inputs = { XBlurSize = Input { Value = 2, }, }, },
            Bloom1 = Glow { Inputs = { Input = Input { SourceOp = "Soft1", Source = "Output", }, }, },
        }, ActiveTool = "Bloom1" })",
         "Soft1", "Bloom1 = ", 3},
        {"saved from a graded clip", R"({ Tools = ordered() {
            Soft1 = Blur { Inputs = { Input = Input { SourceOp = "CC1", Source = "Output", }, }, },
        }, ActiveTool = "Soft1" })",
         "Soft1", "MediaOut1 = Saver", 2},
    };
    for (const auto& c : cases) {
        auto comp = build_effect_comp(kBase, c.setting);
        ASSERT_TRUE(comp.has_value()) << c.what << ": " << comp.error();
        size_t head = comp->find(std::string(c.head) + " = ");
        ASSERT_NE(head, std::string::npos) << c.what;
        size_t next = comp->find(c.next, head);
        ASSERT_NE(next, std::string::npos) << c.what;
        EXPECT_NE(comp->substr(head, next - head).find("SourceOp = \"MediaIn1\""),
                  std::string::npos)
            << c.what << ": " << *comp;
        int inputs = 0;
        for (size_t at = comp->find("Input = Input {"); at != std::string::npos;
             at = comp->find("Input = Input {", at + 1))
            ++inputs;
        EXPECT_EQ(inputs, c.inputs) << c.what << ": " << *comp;
        EXPECT_EQ(comp->find("CC1"), std::string::npos) << c.what << ": " << *comp;
    }
}

TEST(EffectComp, Failures) {
    const char* blur = "{ Tools = ordered() { Soft = Blur { } } }";
    struct Case {
        std::string base;
        std::string setting;
        const char* error;
    };
    const Case cases[] = {
        {kBase, "{ Tools = { G = MacroOperator { } } }", "макрос: не разобрал MainInput1"},
        {kBase,
         "{ Tools = { G = MacroOperator { Inputs = { MainInput1 = InstanceInput { SourceOp = "
         "\"B\", Source = "
         "\"Input\" } }, B = Blur { } } } }",
         "макрос: не разобрал MainOutput1"},
        {kBase, "{ Tools = { Soft = \"Blur\" } }", "нода для подключения входа не найдена"},
        {kBase, "{ Tools = { Soft = Blur } }", "нет { у ноды"},
        {"MediaOut1 = Saver { Inputs = { } }", blur, "в base.comp не найден вход Saver"},
        {"Input = Input { SourceOp = \"MediaIn1\" }", blur, "в base.comp нет MediaOut1"},
    };
    for (const auto& c : cases) {
        auto comp = build_effect_comp(c.base, c.setting);
        ASSERT_FALSE(comp.has_value()) << c.setting;
        EXPECT_EQ(comp.error(), c.error) << c.setting;
    }
}

TEST(EffectComp, BuiltInBaseHoldsTheClipChain) {
    std::string_view base = builtin_base_comp();
    EXPECT_NE(base.find("MediaOut1 = Saver"), std::string_view::npos);
    EXPECT_LT(base.find("MediaIn1 = MediaIn"), base.find("SourceOp = \"MediaIn1\""));
    auto comp =
        build_effect_comp(base, "{ Tools = ordered() { Soft = Blur { Inputs = { }, }, }, }");
    ASSERT_TRUE(comp.has_value()) << comp.error();
    EXPECT_NE(comp->find("SourceOp = \"Soft\""), std::string::npos);
    size_t open = 0, close = 0;
    for (char c : *comp) open += c == '{', close += c == '}';
    EXPECT_EQ(open, close);
}

}  // namespace
}  // namespace cv::resolve
