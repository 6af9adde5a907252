// The link downloader's state, folder and tools rows as the dispatcher
// calls them: kinds, argument errors and the shapes of their replies.
#include <gtest/gtest.h>

#include <fstream>

#include "commands/row_test_support.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/test_fixtures.h"
#include "linkdl/state.h"
#include "linkdl/tools.h"
#include "testing/fake_download_host/fake_download_host.h"

namespace cv::cmd {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> keys(const Json& o) {
    std::vector<std::string> out;
    for (auto it = o.begin(); it != o.end(); ++it) out.push_back(it.key());
    return out;
}

class LinkdlRows : public ::testing::Test {
  protected:
    cv::testing::TempDir tmp;
    cv::testing::ScopedEnv env{{"APPDATA", (tmp / "roaming").string()},
                               {"LOCALAPPDATA", (tmp / "local").string()},
                               {"HOME", (tmp / "home").string()},
                               {"XDG_CONFIG_HOME", (tmp / "xdg").string()},
                               // Nothing listens there: an installation fails fast.
                               {"CV_LINK_RELEASE_BASE", "http://127.0.0.1:9"},
                               {"CV_LINK_PY", std::nullopt},
                               {"CV_LINK_SYSTEM_YTDLP", ""}};
    void SetUp() override { linkdl::reset_link_state_for_tests(); }
    void TearDown() override { linkdl::reset_link_state_for_tests(); }
};

TEST_F(LinkdlRows, AreAsyncAndCheckTheirArguments) {
    for (auto name : {"linkdl_state", "linkdl_set_dir", "linkdl_tools_update", "linkdl_probe",
                      "linkdl_storyboard", "linkdl_preview"}) {
        const Row* row = find_row(name);
        ASSERT_TRUE(row) << name;
        EXPECT_EQ(row->kind, Kind::async) << name;
    }
    EXPECT_EQ(call("linkdl_set_dir").error(),
              "invalid args `path` for command `linkdl_set_dir`: command linkdl_set_dir missing "
              "required key path");
    EXPECT_EQ(call("linkdl_set_dir", Json{{"path", 5}}).error(),
              "invalid args `path` for command `linkdl_set_dir`: invalid type: integer `5`, "
              "expected a string");
}

TEST_F(LinkdlRows, QueueRowsDecodeTheirArguments) {
    for (auto name : {"linkdl_start", "linkdl_retry", "linkdl_cancel", "linkdl_remove",
                      "linkdl_clear_history"}) {
        const Row* row = find_row(name);
        ASSERT_TRUE(row) << name;
        EXPECT_EQ(row->kind, Kind::async) << name;
    }
    const std::string key = "0123456789abcdef";
    struct Case {
        const char* name;
        Json args;
        const char* error_start;
    } cases[] = {
        {"linkdl_start", Json{{"key", key}}, "invalid args `opts` for command `linkdl_start`"},
        {"linkdl_start", Json{{"key", key}, {"opts", {{"quality", 1.5}}}},
         "invalid args `opts` for command `linkdl_start`"},
        {"linkdl_start", Json{{"key", key}, {"opts", {{"quality", -1}}}},
         "invalid args `opts` for command `linkdl_start`"},
        {"linkdl_start", Json{{"key", key}, {"opts", {{"audio_only", "yes"}}}},
         "invalid args `opts` for command `linkdl_start`"},
        {"linkdl_start", Json{{"key", key}, {"opts", Json::array({0, false, 1, 2, "n", 6})}},
         "invalid args `opts` for command `linkdl_start`"},
        {"linkdl_remove", Json{{"ids", Json::array()}, {"deleteFiles", nullptr}},
         "invalid args `deleteFiles` for command `linkdl_remove`"},
        {"linkdl_remove", Json{{"deleteFiles", true}},
         "invalid args `ids` for command `linkdl_remove`"},
        {"linkdl_retry", Json::object(), "invalid args `id` for command `linkdl_retry`"},
    };
    for (const auto& c : cases) {
        auto r = call(c.name, c.args);
        ASSERT_FALSE(r) << c.name << " " << c.args.dump();
        EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
    }
    // Well-formed calls: the plain answers of each row.
    const std::string gone =
        R"({"err":"gone","err_text":"Разбор ссылки устарел — вставьте ссылку ещё раз","why":""})";
    EXPECT_EQ(call("linkdl_start", Json{{"key", key}, {"opts", Json::object()}}).error(), gone);
    EXPECT_EQ(call("linkdl_start", Json{{"key", key}, {"opts", Json::array({0, true})}}).error(),
              gone);
    EXPECT_EQ(call("linkdl_retry", Json{{"id", "abc"}}).error(), "no_item");
    EXPECT_EQ(call("linkdl_cancel", Json{{"id", "xyz"}}).error(), "bad_args");
    EXPECT_EQ(call("linkdl_cancel", Json{{"id", "abc"}}).value(), Json(nullptr));
    EXPECT_EQ(call("linkdl_remove", Json{{"ids", Json::array()}, {"deleteFiles", false}}).value(),
              Json(nullptr));
    EXPECT_EQ(call("linkdl_clear_history").value(), Json(nullptr));
}

TEST_F(LinkdlRows, ProbeChecksItsLinkFirst) {
    EXPECT_EQ(call("linkdl_probe").error(),
              "invalid args `url` for command `linkdl_probe`: command linkdl_probe missing "
              "required key url");
    auto r = call("linkdl_probe", Json{{"url", "не ссылка"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              R"({"err":"bad_url","err_text":"Это не похоже на ссылку на видео","why":""})");
    // Without tools and no host to fetch them from: "no_tools".
    auto tools = call("linkdl_probe", Json{{"url", "example.com/v"}});
    ASSERT_FALSE(tools);
    EXPECT_EQ(tools.error().substr(0, 18), R"({"err":"no_tools",)");
}

TEST_F(LinkdlRows, KeyedRowsAnswerGoneForAForeignKey) {
    for (auto name : {"linkdl_storyboard", "linkdl_preview"}) {
        EXPECT_EQ(call(name).error(), "invalid args `key` for command `" + std::string(name) +
                                          "`: command " + name + " missing required key key");
        auto r = call(name, Json{{"key", "../x"}});
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error(),
                  R"({"err":"gone","err_text":"Разбор ссылки устарел — вставьте ссылку ещё раз",)"
                  R"("why":""})");
    }
}

TEST_F(LinkdlRows, StateAnswersItsShape) {
    auto r = call("linkdl_state");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(keys(*r), (std::vector<std::string>{"dir", "tools", "engine", "items"}));
    EXPECT_EQ(keys((*r)["tools"]), (std::vector<std::string>{"ready", "installing", "pct", "ytdlp",
                                                             "err", "system", "why"}));
    EXPECT_EQ((*r)["dir"], path_to_string(exports_root() / "Скачанное"));
    EXPECT_EQ((*r)["engine"], true);  // the engine the program carries
    EXPECT_TRUE((*r)["items"].is_array());
}

TEST_F(LinkdlRows, SetDirTakesAbsoluteFoldersOnly) {
    const std::string target = (tmp / "Видео/Загрузки").string();
    auto ok = call("linkdl_set_dir", Json{{"path", "  " + target + "  "}});
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ((*ok)["dir"], target);
    EXPECT_TRUE(fs::is_directory(target));
    auto file = read_file(linkdl::link_history_path());
    ASSERT_TRUE(file);
    EXPECT_NE(file->find(R"({"dir":")" + target + R"(")"), std::string::npos);

    std::ofstream(tmp / "a-file") << "x";
    for (const std::string& bad : std::vector<std::string>{"", "   ", "Videos", "./here",
                                                           "C:Videos", (tmp / "a-file").string()})
        EXPECT_EQ(call("linkdl_set_dir", Json{{"path", bad}}).error(), "bad_path") << bad;
    EXPECT_EQ((*call("linkdl_state"))["dir"], target);
}

TEST_F(LinkdlRows, ToolsUpdateWithoutToolsAnswersNoTools) {
    auto r = call("linkdl_tools_update");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              R"({"err":"no_tools","err_text":"Не удалось скачать загрузчик — проверьте интернет )"
              R"(и нажмите «Повторить»","why":""})");
    auto state = call("linkdl_state");
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["tools"]["err"], "no_tools");
    EXPECT_EQ((*state)["tools"]["installing"], false);
}

TEST_F(LinkdlRows, ToolsUpdateWithToolsInPlaceRunsAForcedCheck) {
    cv::testing::FakeHost host;
    env.set("CV_LINK_RELEASE_BASE", host.base());
    const fs::path dir = linkdl::linkdl_dir();
    fs::create_directories(dir / "ytdlp" / "_internal");
    std::ofstream(dir / "ytdlp" / "yt-dlp") << std::string(100'001, 'x');
    std::ofstream(dir / "deno") << std::string(1'000'001, 'x');
    const std::string sums = "/yt-dlp/yt-dlp/releases/latest/download/SHA2-256SUMS";
    host.put_text(sums, std::string(64, 'a') + "  yt-dlp_linux.zip\n");
    for (int i = 0; i < 2; ++i) {  // forced: the second runs right after the first
        auto r = call("linkdl_tools_update");
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ((*r)["tools"]["ready"], true);
        EXPECT_EQ(host.requests_for(sums).size(), size_t(i + 1));
    }
}

}  // namespace
}  // namespace cv::cmd
