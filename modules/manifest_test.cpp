// Manifest parsing, the built-in lists, the installed test and locations.
#include "modules/manifest.h"

#include <gtest/gtest.h>

#include "modules/gpu.h"
#include "modules/locations.h"
#include "modules/state.h"
#include "modules/test_support.h"

namespace cv::modules::test {
namespace {

const std::string kSha(64, 'a');

std::string line(std::string_view group, std::string_view target, std::string_view url,
                 std::string_view size, std::string_view sha, std::string_view mode) {
    return "i\t" + std::string(group) + "\t" + std::string(target) + "\t" + std::string(url) +
           "\t" + std::string(size) + "\t" + std::string(sha) + "\t" + std::string(mode);
}

TEST(ParseModulesList, ItemLinesAcceptedOrDropped) {
    struct Case {
        std::string item;
        bool accepted;
    };
    const Case cases[] = {
        {line("sound", "models/a.onnx", "a.onnx", "12", kSha, "-"), true},
        {line("Sound", "models/a.onnx", "a.onnx", "12", kSha, "-"), false},
        {line("subs", "subs/x", "x", "1", kSha, "-"), true},
        {line("sound", "", "a", "1", kSha, "-"), false},
        {line("sound", "models/../x", "a", "1", kSha, "-"), false},
        {line("sound", "models/v1..2", "a", "1", kSha, "-"), false},
        {line("sound", "C:/x", "a", "1", kSha, "-"), false},
        {line("sound", "/x", "a", "1", kSha, "-"), false},
        {line("sound", "\\x", "a", "1", kSha, "-"), false},
        {line("sound", "m/a", "https://h/a..b", "1", kSha, "-"), true},
        {line("sound", "m/a", "HTTPS://h/a", "1", kSha, "-"), false},
        {line("sound", "m/a", "http://h/a", "1", kSha, "-"), false},
        {line("sound", "m/a", "a/../b", "1", kSha, "-"), false},
        {line("sound", "m/a", "+5", "+5", kSha, "-"), true},
        {line("sound", "m/a", "a", "18446744073709551615", kSha, "-"), true},
        {line("sound", "m/a", "a", "18446744073709551616", kSha, "-"), false},
        {line("sound", "m/a", "a", "-1", kSha, "-"), false},
        {line("sound", "m/a", "a", "+", kSha, "-"), false},
        {line("sound", "m/a", "a", "", kSha, "-"), false},
        {line("sound", "m/a", "a", " 1", kSha, "-"), false},
        {line("sound", "m/a", "a", "1", std::string(64, 'A'), "-"), true},
        {line("sound", "m/a", "a", "1", std::string(63, 'a'), "-"), false},
        {line("sound", "m/a", "a", "1", std::string(65, 'a'), "-"), false},
        {line("sound", "m/a", "a", "1", std::string(63, 'a') + "g", "-"), false},
        {"i\tsound\tm/a\ta\t1\t" + kSha, false},  // six fields
        {line("sound", "m/a", "a", "1", kSha, "-") + "\textra\tmore", true},
    };
    for (const auto& c : cases) {
        auto list = parse_modules_list("v\t1\n" + c.item + "\n", "https://base/");
        EXPECT_EQ(list.has_value(), c.accepted) << c.item;
    }
}

TEST(ParseModulesList, FieldsAreNormalised) {
    auto list = parse_modules_list(
        "v\tfirst\r\n" +
            line("sound", "models\\clap_tok\\v.json", "", "+7", std::string(64, 'B'), "ZIP") +
            "\r\r\n" + line("engine", "helper", "h.zip", "3", kSha, "zip") + "\n" +
            line("gen_fast", "musicgen/py/x.ok", "w.whl", "3", kSha, "x") + "\nv\tsecond",
        "https://base/studio/modules/");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->version, "second");
    ASSERT_EQ(list->entries.size(), 3u);
    const auto& a = list->entries[0];
    EXPECT_EQ(a.target, "models/clap_tok/v.json");
    EXPECT_EQ(a.url, "https://base/studio/modules/");
    EXPECT_EQ(a.size, 7u);
    EXPECT_EQ(a.sha256, std::string(64, 'b'));
    EXPECT_FALSE(a.zip);
    EXPECT_FALSE(a.extract);
    EXPECT_TRUE(list->entries[1].zip);
    EXPECT_TRUE(list->entries[2].extract);
}

TEST(ParseModulesList, VersionLineRules) {
    const std::string item = line("sound", "m/a", "a", "1", kSha, "-");
    EXPECT_EQ(parse_modules_list("v\t\n" + item, "")->version, "");
    EXPECT_FALSE(parse_modules_list("v\n" + item, ""));
    EXPECT_FALSE(parse_modules_list("\xEF\xBB\xBFv\t1\n" + item, ""));
    EXPECT_FALSE(parse_modules_list("v\t1\nnothing here\n", ""));
    EXPECT_FALSE(parse_modules_list("", ""));
}

TEST(BuiltinLists, TheCarriedListHasTheBaseModulesAndNoGenerationTier) {
    auto base = parse_modules_list(builtin_base_list_text(), "https://s/studio/modules/");
    ASSERT_TRUE(base);
    EXPECT_EQ(base->version, "1121");
    EXPECT_EQ(base->entries.size(), 13u);
    for (const auto& e : base->entries) {
        EXPECT_FALSE(is_generation_tier(e.group)) << e.target;
        EXPECT_TRUE(e.url.starts_with("https://s/studio/modules/")) << e.target;
    }
}

class ManifestFiles : public ModulesFixture {};

TEST_F(ManifestFiles, ReadFallsBackAndPutsTheListsOwnGenerationTiersLast) {
    auto builtin = read_modules_list(data_root, "https://s/");
    EXPECT_EQ(builtin.version, "1121");
    EXPECT_EQ(builtin.entries.size(), 13u);
    // The service's list for this system carries the tiers it can run.
    write_text(data_root / "modules_list.txt",
               "v\t9\n" + line("gen_fast", "musicgen/x", "x", "1", kSha, "-") + "\n" +
                   line("subs", "subs/a", "a", "1", kSha, "-") + "\n" +
                   line("gen_best", "musicgen/y", "y", "1", kSha, "-") + "\n");
    auto saved = read_modules_list(data_root, "https://s/");
    EXPECT_EQ(saved.version, "9");
    ASSERT_EQ(saved.entries.size(), 3u);
    EXPECT_EQ(saved.entries[0].group, "subs");
    EXPECT_EQ(saved.entries[1].target, "musicgen/x");
    EXPECT_EQ(saved.entries[2].target, "musicgen/y");
    write_text(data_root / "modules_list.txt", "v\t9\nall items rejected\n");
    EXPECT_EQ(read_modules_list(data_root, "https://s/").version, "1121");
    write_text(data_root / "modules_list.txt", "v\t9\n\xff\xfe");
    EXPECT_EQ(read_modules_list(data_root, "https://s/").version, "1121");
}

TEST_F(ManifestFiles, InstalledTestByKindOfEntry) {
    InstalledFiles record;
    ModuleFileEntry sound{"sound", "models/clap.json", "", 2, kSha};
    write_text(data_root / "models/clap.json", "{}");
    EXPECT_FALSE(module_file_installed(data_root, sound, record));
    record["models/clap.json"] = std::string(64, 'b');
    EXPECT_FALSE(module_file_installed(data_root, sound, record));
    record["models/clap.json"] = kSha;
    EXPECT_TRUE(module_file_installed(data_root, sound, record));
    // A recorded file cut short, or grown, is not installed.
    for (const char* text : {"{", "{}\n"}) {
        write_text(data_root / "models/clap.json", text);
        EXPECT_FALSE(module_file_installed(data_root, sound, record)) << text;
    }
    write_text(data_root / "models/clap.json", "{}");

    ModuleFileEntry model{"gen_best", "musicgen/checkpoints/m/w.bin", "", 4, kSha};
    write_text(data_root / "musicgen/checkpoints/m/w.bin", "abc");
    EXPECT_FALSE(module_file_installed(data_root, model, record));
    write_text(data_root / "musicgen/checkpoints/m/w.bin", "abcd");
    EXPECT_TRUE(module_file_installed(data_root, model, record));

    ModuleFileEntry pkg{"gen_fast", "musicgen/py/x.whl.ok", "", 4, kSha, false, true};
    write_text(data_root / "musicgen/py/x.whl.ok", kSha + "\n");
    EXPECT_TRUE(module_file_installed(data_root, pkg, record));
    write_text(data_root / "musicgen/py/x.whl.ok", std::string(64, 'A'));
    EXPECT_FALSE(module_file_installed(data_root, pkg, record));

    EXPECT_TRUE(module_wanted(data_root, "engine"));
    EXPECT_FALSE(module_wanted(data_root, "gen_best"));
    write_text(want_marker(data_root, "gen_best"), "1");
    EXPECT_TRUE(module_wanted(data_root, "gen_best"));
}

TEST_F(ManifestFiles, LocationsAndTheDeveloperSetup) {
    EXPECT_EQ(musicgen_module_path(data_root, "musicgen/py/python-embed.ok"),
              data_root / "musicgen/py/python-embed.ok");
    EXPECT_EQ(musicgen_module_path(data_root, "models/clap.json"), data_root / "models/clap.json");
    EXPECT_EQ(musicgen_module_path(data_root, "musicgen"), data_root / "musicgen");
    EXPECT_EQ(musicgen_module_path(data_root, "musicgenx/a"), data_root / "musicgenx/a");
    EXPECT_EQ(module_part_path(data_root, {"gen_best", "musicgen/c/w", "", 1, kSha}),
              data_root / "musicgen/dl" / (kSha.substr(0, 16) + ".part"));
    EXPECT_EQ(module_part_path(data_root, {"sound", "models/w", "", 1, kSha}),
              data_root / "dl" / (kSha.substr(0, 16) + ".part"));

    write_text(home / "py", "");
    fs::create_directories(home / "ace");
    setenv("CV_GEN_PY", (home / "py").c_str(), 1);
    setenv("CV_ACE_ROOT", (home / "ace").c_str(), 1);
    EXPECT_TRUE(musicgen_dev_env());
    EXPECT_EQ(musicgen_root(data_root), home / "ace");
    setenv("CV_GEN_PY", (home / "missing").c_str(), 1);
    EXPECT_FALSE(musicgen_dev_env());
    EXPECT_EQ(musicgen_root(data_root), data_root / "musicgen");
    setenv("CV_GEN_PY", (home / "py").c_str(), 1);
    setenv("CV_ACE_ROOT", (home / "py").c_str(), 1);  // a file, not a folder
    EXPECT_FALSE(musicgen_dev_env());
    setenv("CV_ACE_ROOT", (home / "ace").c_str(), 1);
    setenv("CV_GEN_ROOT", (home / "gen").c_str(), 1);
    EXPECT_FALSE(musicgen_dev_env());
    EXPECT_EQ(musicgen_root(data_root), home / "gen");
}

TEST(Sha256Hex, TwoDigitsPerByte) {
    unsigned char d[32] = {};
    d[0] = 10;
    d[31] = 255;
    auto hex = sha256_hex(d);
    EXPECT_EQ(hex.size(), 64u);
    EXPECT_TRUE(hex.starts_with("0a"));
    EXPECT_TRUE(hex.ends_with("ff"));
}

TEST(GpuQuery, NameAndTotalFromTheFirstLine) {
    struct Case {
        const char* out;
        std::optional<std::string> name;
        double vram;
    };
    const Case cases[] = {
        {"NVIDIA GeForce RTX 4070, 12282\r\nNVIDIA RTX A4000, 16376\n", "RTX 4070", 12.0},
        {"NVIDIA RTX A4000, 16376", "RTX A4000", 16.0},
        {"Quadro P2000, 3533\n", "Quadro P2000", 3.5},
        {"X, 3532\n", "X", 3.4},
        {"no comma here\n", std::nullopt, 0},
        {"RTX, [N/A]\n", std::nullopt, 0},
        {"", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        auto info = parse_gpu_name_total(c.out);
        ASSERT_EQ(info.has_value(), c.name.has_value()) << c.out;
        if (!info) continue;
        EXPECT_EQ(info->gpu, *c.name);
        EXPECT_DOUBLE_EQ(info->vram, c.vram);
    }
    EXPECT_EQ(parse_gpu_free(" 8191 \n5000\n"), 8.0);
    EXPECT_FALSE(parse_gpu_free("N/A"));
}

class GpuCache : public ModulesFixture {};

TEST_F(GpuCache, AFailedFirstQueryStaysForTheRun) {
    int runs = 0;
    std::optional<std::string> answer;
    set_gpu_tool_runner([&](const std::vector<std::string>&) {
        ++runs;
        return answer;
    });
    EXPECT_TRUE(gpu_info_json().is_null());
    answer = "NVIDIA GeForce RTX 4070, 12282\n";
    EXPECT_TRUE(gpu_info_json().is_null());
    EXPECT_EQ(runs, 1);
    answer = "12282\n";
    EXPECT_EQ(gpu_free_json(), Json(12.0));  // free memory is asked anew
    EXPECT_EQ(runs, 2);
}

TEST_F(GpuCache, NoToolOnThisMachineAnswersNull) {
    // The real tool is looked up on PATH; an empty PATH finds nothing.
    const char* old = std::getenv("PATH");
    std::string saved = old ? old : "";
    setenv("PATH", (home / "nothing").c_str(), 1);
    EXPECT_TRUE(gpu_info_json().is_null());
    EXPECT_TRUE(gpu_free_json().is_null());
    setenv("PATH", saved.c_str(), 1);
}

// The real tool is run from PATH: a script stands in for it.
class GpuTool : public ModulesFixture {
  protected:
    std::string saved_path;
    void SetUp() override {
        ModulesFixture::SetUp();
        const char* old = std::getenv("PATH");
        saved_path = old ? old : "";
        fs::create_directories(home / "bin");
        setenv("PATH", ((home / "bin").string() + ":" + saved_path).c_str(), 1);
    }
    void TearDown() override {
        set_gpu_tool_timeout(std::chrono::seconds(15));
        setenv("PATH", saved_path.c_str(), 1);
        ModulesFixture::TearDown();
    }
    void tool(const std::string& body) {
        const fs::path p = home / "bin" / "nvidia-smi";
        write_text(p, "#!/bin/sh\n" + body);
        fs::permissions(p, fs::perms::owner_all);
    }
};

TEST_F(GpuTool, AsksForTheFirstCardWithTheDocumentedArguments) {
    tool(
        "echo \"$@\" >> \"$HOME/args\"\n"
        "case \"$1\" in\n"
        "  --query-gpu=name,memory.total) printf 'NVIDIA GeForce RTX 4070, 12282\\nNVIDIA RTX "
        "A4000, 16376\\n' ;;\n"
        "  --query-gpu=memory.free) printf '8191\\n4000\\n' ;;\n"
        "esac\n");
    EXPECT_EQ(gpu_info_json().dump(), R"({"gpu":"RTX 4070","vram":12.0})");
    EXPECT_EQ(gpu_free_json(), Json(8.0));
    EXPECT_EQ(read_text(home / "args"),
              "--query-gpu=name,memory.total --format=csv,noheader,nounits\n"
              "--query-gpu=memory.free --format=csv,noheader,nounits\n");
}

TEST_F(GpuTool, AHungOrFailingToolAnswersNull) {
    set_gpu_tool_timeout(std::chrono::milliseconds(500));
    tool("exec sleep 600\n");  // a driver that never answers
    EXPECT_TRUE(gpu_free_json().is_null());
    EXPECT_TRUE(gpu_info_json().is_null());
    tool("echo 'RTX, 12282'; exit 3\n");  // output, but a failing exit code
    EXPECT_TRUE(gpu_free_json().is_null());
}

}  // namespace
}  // namespace cv::modules::test
