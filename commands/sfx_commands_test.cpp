// The sound library's rows as the dispatcher calls them: names, kinds,
// argument errors and replies.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "commands/row_test_support.h"
#include "core/config.h"
#include "core/path_text.h"
#include "core/test_fifo_fixtures.h"
#include "core/test_fixtures.h"
#include "media/media.h"
#include "sfx/drag.h"
#include "sfx/wav.h"

namespace cv::cmd {
namespace {

class SfxRows : public ::testing::Test {
  protected:
    cv::testing::TempDir tmp;
    cv::testing::ScopedEnv env{{"APPDATA", (tmp / "roaming").string()},
                               {"LOCALAPPDATA", (tmp / "local").string()},
                               {"HOME", (tmp / "home").string()},
                               {"XDG_CONFIG_HOME", std::nullopt},
                               {"CV_API_BASE", "http://127.0.0.1:9"}};
};

TEST(SfxRowsTable, NamesAndKinds) {
    const std::map<std::string, Kind> expected = {
        {"get_sfx_files", Kind::async},
        {"sfx_durations", Kind::async},
        {"audio_probe", Kind::async},
        {"get_sfx_paths", Kind::sync},
        {"get_sfx_sources", Kind::async},
        {"add_sfx_path", Kind::sync},
        {"remove_sfx_path", Kind::sync},
        {"get_import_dir", Kind::sync},
        {"log_sfx_event", Kind::sync},
        {"log_sfx_impressions", Kind::sync},
        {"get_sfx_volume", Kind::sync},
        {"set_sfx_volume", Kind::sync},
        {"prepare_drag_sequence", Kind::async},
        {"confirm_drag", Kind::sync},
        {"cancel_drag", Kind::sync},
        {"load_sfx_metadata", Kind::sync},
        {"save_sfx_metadata", Kind::sync},
        {"sfx_cover_save", Kind::async},
        {"sfx_covers_dir", Kind::sync},
        {"sfx_cover_delete", Kind::sync},
        {"sfx_import_files", Kind::async},
        {"sfx_import_undo", Kind::async},
        {"sfx_drop_scan", Kind::async},
        {"sfx_trim_file", Kind::async},
        {"sfx_trim_folder", Kind::async},
        {"sfx_trim_revert", Kind::sync},
        {"sfx_trim_revert_file", Kind::sync},
        {"sfx_trim_status", Kind::async},
        {"audio_find", Kind::async},
        {"audio_find_files", Kind::async},
        {"audio_find_kind", Kind::async},
    };
    expect_row_kinds(expected);
}

TEST_F(SfxRows, ArgumentErrors) {
    const Refusal cases[] = {
        {"get_sfx_files", Json::object(),
         "invalid args `aiEnabled` for command `get_sfx_files`: command get_sfx_files missing "
         "required key aiEnabled"},
        {"add_sfx_path",
         {{"section", "music"}},
         "invalid args `path` for command `add_sfx_path`: command add_sfx_path missing required "
         "key path"},
        {"get_sfx_paths",
         {{"section", 5}},
         "invalid args `section` for command `get_sfx_paths`: invalid type: integer `5`, expected "
         "a string"},
        {"log_sfx_impressions", {{"filenames", "a"}}},
        {"prepare_drag_sequence", {{"path", "/x"}, {"cropStart", "1"}}},
        {"save_sfx_metadata", {{"data", {{"folders", nullptr}}}}},
        {"audio_find_files", {{"path", "/x"}, {"offset", -1}, {"limit", 1}}},
        {"audio_find_files", {{"path", "/x"}, {"offset", 1}}},
        {"save_sfx_metadata", {{"data", {{"tags", {{{"name", "a"}}}}}}}},
    };
    expect_refusals(cases);
}

TEST_F(SfxRows, Replies) {
    EXPECT_EQ(*call("get_sfx_files", {{"aiEnabled", true}}), Json::array());
    EXPECT_EQ(*call("sfx_durations", {{"section", nullptr}}), Json::object());
    EXPECT_EQ(json::dump(*call("add_sfx_path", {{"path", "/a"}, {"section", "Music"}})),
              R"(["/a"])");
    EXPECT_EQ(json::dump(*call("get_sfx_paths", {{"section", "music"}})), "[]");
    EXPECT_EQ(json::dump(*call("remove_sfx_path", {{"path", "/a"}})), "[]");
    EXPECT_EQ(*call("get_import_dir", {{"section", "music"}}),
              (tmp / "home" / "Documents" / "Corvanta_Exports" / "Добавленная музыка").string());
    EXPECT_EQ(*call("audio_probe", {{"paths", {"/none.wav", "/none.wav"}}}),
              Json::parse("[null,null]"));
    {
        // A length beside a file that has none, in the order asked.
        media::DecodedAudio a;
        a.channels = 1;
        a.sample_rate = 8000;
        a.bits_per_sample = 16;
        a.samples.assign(4000, 0.25f);
        const auto half = (tmp / "half.wav").string();
        ASSERT_TRUE(sfx::write_wav_file(a, 0, a.frames(), 0, 0, half));
        const auto seconds = media::probe_audio_duration(half);
        ASSERT_TRUE(seconds);
        EXPECT_NEAR(*seconds, 0.5, 0.01);
        EXPECT_EQ(json::dump(*call("audio_probe", {{"paths", {"/none.wav", half, half}}})),
                  "[null," + json::dump(Json(*seconds)) + "," + json::dump(Json(*seconds)) + "]");
    }
    EXPECT_EQ(*call("log_sfx_event", {{"filename", "k"}, {"eventType", "drag"}}), Json(nullptr));
    EXPECT_EQ(*call("set_sfx_volume", {{"volume", 1.5}}), Json(nullptr));
    EXPECT_EQ(json::dump(*call("get_sfx_volume")), "1.5");
    EXPECT_EQ(*call("confirm_drag", {{"anything", 1}}), Json(nullptr));
    EXPECT_EQ(*call("cancel_drag"), Json(nullptr));
    EXPECT_EQ(json::dump(*call("load_sfx_metadata", {{"section", "music"}})),
              R"({"folders":[],"tags":[],"folder_associations":{},"tag_associations":{},)"
              R"("kind_hidden":[],"kind_overrides":{},"disk_covers":{}})");
    EXPECT_EQ(
        *call("save_sfx_metadata", {{"data", {{"kind_hidden", {"wind"}}}}, {"section", "music"}}),
        Json(nullptr));
    EXPECT_EQ(call("load_sfx_metadata", {{"section", "music"}})->at("kind_hidden"),
              Json::parse(R"(["wind"])"));
    EXPECT_EQ(*call("sfx_covers_dir"),
              (tmp / "roaming" / "com.dravell.corvantastudio" / "covers").string());
    // A sound that is gone is said so, never answered as a drag begun.
    auto gone = call("prepare_drag_sequence", {{"path", (tmp / "none.wav").string()}});
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "Файл не найден");
    gone = call("prepare_drag_sequence",
                {{"path", "/nonexistent/x.wav"}, {"cropStart", 0}, {"cropDuration", 1}});
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "Файл не найден");
}

// A named pipe (or socket, device, dead link) where a sound should be: every
// row that opens or walks such paths answers at once instead of hanging a
// worker, and walks list only the regular files.
TEST_F(SfxRows, PipesAndDevicesAreRefusedAtOnce) {
    const auto folder = tmp / "sounds";
    std::filesystem::create_directories(folder);
    const auto special = cv::testing::make_special_files(folder);
    media::DecodedAudio a;
    a.channels = 1;
    a.sample_rate = 8000;
    a.bits_per_sample = 16;
    a.samples.assign(8000, 0.25f);
    ASSERT_TRUE(sfx::write_wav_file(a, 0, a.frames(), 0, 0, folder / "real.wav"));
    std::filesystem::create_symlink(folder / "real.wav", folder / "link.wav");
    const std::string fifo = special.fifo.string();
    const auto video_pipe = folder / "clip.mp4";
    ASSERT_TRUE(cv::testing::make_fifo(video_pipe));
    Json all = Json::array();
    for (const auto& p : special.all()) all.push_back(p.string());

    struct Case {
        std::string command;
        Json args;
        std::string answer;
    };
    const std::string refused = "error not a regular file: a named pipe";
    const std::vector<Case> cases = {
        {"prepare_drag_sequence", {{"path", fifo}}, refused},
        {"prepare_drag_sequence", {{"path", fifo}, {"cropStart", 0}, {"cropDuration", 1}}, refused},
        {"audio_probe", {{"paths", all}}, "value [null,null,null,null]"},
        {"sfx_drop_scan", {{"paths", all}, {"section", "sfx"}}, ""},
        {"audio_find_kind",
         {{"path", folder.string()}},
         R"(value {"kind":"sfx","short":2,"long":0})"},
        {"audio_find_files", {{"path", folder.string()}, {"offset", 0}, {"limit", 100}}, ""},
        {"music_segment", {{"path", fifo}, {"mode", "best"}, {"sec", 10}}, refused},
        {"sfx_trim_file", {{"path", fifo}}, ""},
        // A pipe under a video's name is neither converted nor copied.
        {"sfx_import_files", {{"files", {video_pipe.string()}}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + json::dump(c.args));
        auto answer = cv::testing::answer_within<std::string>(
            std::chrono::seconds(120), [c] { return dispatched(c.command, json::dump(c.args)); },
            {special.fifo, video_pipe});
        ASSERT_TRUE(answer) << "no answer in two minutes";
        if (!c.answer.empty()) {
            EXPECT_EQ(*answer, c.answer);
        }
        if (c.command == "sfx_drop_scan") {
            auto v = json::parse(answer->substr(6));
            ASSERT_TRUE(v) << *answer;
            EXPECT_EQ(v->at("skipped"), 4) << *answer;
            EXPECT_EQ(v->at("files"), Json::array()) << *answer;
        }
        if (c.command == "audio_find_files") {
            auto v = json::parse(answer->substr(6));
            ASSERT_TRUE(v) << *answer;
            EXPECT_EQ(v->at("total"), 2) << *answer;  // the sound and the link to it
            for (const auto& item : v->at("items")) {
                const auto path = item.at("path").get<std::string>();
                EXPECT_TRUE(path.ends_with("/real.wav") || path.ends_with("/link.wav")) << path;
            }
        }
        if (c.command == "sfx_import_files") {
            auto v = json::parse(answer->substr(6));
            ASSERT_TRUE(v) << *answer;
            EXPECT_EQ(v->at("failed"), 1) << *answer;
            EXPECT_EQ(v->at("added"), 0) << *answer;
        }
        if (c.command == "sfx_trim_file") {
            EXPECT_TRUE(answer->starts_with("error ")) << *answer;
        }
    }
    EXPECT_EQ(sfx::drag_state(), 0);
}

// The page server's command thread: dispatches every call in turn and
// collects the answers, which may come later from a worker.
class CommandThread {
  public:
    ~CommandThread() {
        if (thread_.joinable()) thread_.join();
    }
    // Dispatches `calls` one after another on a thread of their own.
    void run(std::vector<Call> calls) {
        thread_ = std::thread([this, calls = std::move(calls)]() mutable {
            for (auto& c : calls) {
                std::string name = c.name;
                dispatch_command(std::move(c), [this, name](Result<Json> r) {
                    std::lock_guard lock(mu_);
                    answers_[name] = r ? "value " + json::dump(*r) : "error " + r.error();
                    cv_.notify_all();
                });
            }
        });
    }
    // The answer of `name`, waited for at most `limit`; empty when none came.
    std::string answer(const std::string& name, std::chrono::seconds limit) {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, limit, [&] { return answers_.contains(name); });
        return answers_.contains(name) ? answers_[name] : std::string();
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::map<std::string, std::string> answers_;
    std::thread thread_;
};

// A crop whose tool takes as long as it likes holds no other command, and a
// crop nothing could make answers its error (the page then drags the whole
// sound).
TEST_F(SfxRows, ASlowCropNeverDelaysTheNextCommand) {
    SlowCrop crop(tmp.path());

    CommandThread page;
    page.run({Call{"prepare_drag_sequence",
                   "main",
                   {{"path", crop.garbage.string()}, {"cropStart", 0}, {"cropDuration", 1}}},
              Call{"get_ui_zoom", "main", Json::object()}});
    const std::string zoom = page.answer("get_ui_zoom", std::chrono::seconds(60));
    EXPECT_EQ(zoom, "value 1.0");
    EXPECT_EQ(page.answer("prepare_drag_sequence", std::chrono::seconds(0)), "");

    EXPECT_TRUE(crop.let_go());
    const std::string drag = page.answer("prepare_drag_sequence", std::chrono::seconds(120));
    EXPECT_TRUE(drag.starts_with("error Кусок не вырезан: ")) << drag;
    EXPECT_TRUE(sfx::wait_drag_threads_idle(std::chrono::seconds(60)));
    EXPECT_EQ(sfx::drag_state(), 0);
}

// A sound whose name is not UTF-8 goes through the rows with every byte:
// the page gets its path in the lossless text form and hands that back.
TEST_F(SfxRows, ANameThatIsNotUtf8IsUsableInEveryRow) {
    const auto lib = tmp / "lib";
    std::filesystem::create_directories(lib / "Сборник");
    const std::string name = "caf\xe9 \xff.wav";
    const auto file = lib / "Сборник" / name;
    media::DecodedAudio a;
    a.channels = 1;
    a.sample_rate = 8000;
    a.bits_per_sample = 16;
    a.samples.assign(4000, 0.0f);
    a.samples.insert(a.samples.end(), 8000, 0.5f);
    a.samples.insert(a.samples.end(), 4000, 0.0f);
    ASSERT_TRUE(sfx::write_wav_file(a, 0, a.frames(), 0, 0, file));
    ASSERT_TRUE(call("add_sfx_path", {{"path", lib.string()}}));

    const Json rows = json::expand(*call("get_sfx_files", {{"aiEnabled", false}}));
    ASSERT_EQ(rows.size(), 1u) << rows.dump();
    const std::string text = rows[0]["path"];
    EXPECT_EQ(text, path_to_text(file.string()));
    EXPECT_EQ(rows[0]["rel"], path_to_text("Сборник/" + name));
    EXPECT_EQ(rows[0]["name"], "caf\uFFFD \uFFFD");

    const Json lengths = *call("audio_probe", {{"paths", {text}}});
    ASSERT_TRUE(lengths[0].is_number()) << lengths.dump();
    EXPECT_NEAR(lengths[0].get<double>(), 2.0, 0.01);
    const Json durations = json::expand(*call("sfx_durations", {{"section", nullptr}}));
    ASSERT_TRUE(durations.contains(text)) << durations.dump();

    auto trim = call("sfx_trim_file", {{"path", text}});
    ASSERT_TRUE(trim) << trim.error();
    const std::string copy = trim->at("path");
    EXPECT_TRUE(std::filesystem::is_regular_file(path_from_text(copy))) << copy;
    // The copy keeps the sound's own name, byte for byte.
    EXPECT_EQ(std::filesystem::path(path_from_text(copy)).filename().string(), name);
    const Json listed = json::expand(*call("get_sfx_files", {{"aiEnabled", false}}));
    EXPECT_EQ(listed[0]["trim"]["path"], copy);

    const auto drop = tmp / "drop";
    std::filesystem::create_directories(drop);
    std::filesystem::copy_file(file, drop / ("new \xfe.wav"));
    const std::string dropped = path_to_text((drop / "new \xfe.wav").string());
    const Json scan = *call("sfx_drop_scan", {{"paths", {text, dropped}}});
    EXPECT_EQ(scan["files"], Json::array({dropped})) << scan.dump();
    EXPECT_EQ(scan["known_files"], 1);
    auto imported = call("sfx_import_files", {{"files", {dropped}}, {"dest", lib.string()}});
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_EQ(imported->at("added"), 1) << imported->dump();
    EXPECT_TRUE(std::filesystem::is_regular_file(lib / "new \xfe.wav"));
    EXPECT_EQ(imported->at("new_paths"),
              Json::array({path_to_text((lib / "new \xfe.wav").string())}));

    ASSERT_TRUE(call("prepare_drag_sequence", {{"path", text}}));
    sfx::cancel_drag();
    EXPECT_TRUE(sfx::wait_drag_threads_idle(std::chrono::seconds(60)));
}

}  // namespace
}  // namespace cv::cmd
