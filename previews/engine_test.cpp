// The engine the program carries, on small generated clips: a library in a
// temporary source gets ready with the worker's thread, views and scrub
// sheets come on demand, and the engine's own checks hold.
#include <gtest/gtest.h>

#include <set>

#include "core/test_fixtures.h"
#include "footage/library.h"
#include "footage/test_support.h"
#include "platform/process.h"
#include "platform/test_program_kill.h"
#include "previews/queue.h"
#include "previews/test_support.h"
#include "previews/worker.h"

namespace cv::previews {
namespace {

using namespace std::chrono_literals;
using footage::FootageStore;

using testing::call;
using testing::make_clip;

// Width and height of a picture or video, from ffprobe.
std::pair<int, int> picture_size(const std::string& path) {
    platform::SpawnOptions o;
    o.argv = {"ffprobe",
              "-v",
              "error",
              "-select_streams",
              "v:0",
              "-show_entries",
              "stream=width,height",
              "-of",
              "json",
              path};
    auto r = platform::run_process(o, 60s);
    if (!r || r->exit_code != 0) return {0, 0};
    auto j = json::parse(r->out);
    if (!j) return {0, 0};
    auto s = (*j)["streams"][0];
    return {s["width"].get<int>(), s["height"].get<int>()};
}

class CarriedEngine : public testing::PreviewTest {
  protected:
    void SetUp() override {
        testing::PreviewTest::SetUp();
        env_.set("CV_FOOT_PY", std::nullopt);
        env_.set("CV_FOOT_SCRIPT", std::nullopt);
    }
    std::map<std::string, FootItem> items() {
        return footage::with_footage([](FootageStore& s) { return s.items; });
    }
};

TEST_F(CarriedEngine, ALibraryGetsReadyViewsAndSheetsComeOnDemandAndClearFreesThem) {
    auto e = find_preview_engine();
    ASSERT_TRUE(e && e->carried) << "python3, ffmpeg and ffprobe are set up by setup.sh";
    fs::path src = dir("Footage");
    make_clip(src / "a.avi", {"-c:v", "mpeg4"});
    make_clip(src / "b.mkv", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, 4);
    make_clip(dir("Footage/sub") / "c.mov", {"-c:v", "mjpeg"});

    install_footage_previews();
    start_preview_service_guard();
    start_preview_worker_thread();
    ASSERT_TRUE(footage::add_source(src.string(), std::nullopt));
    auto all_ready = [&] {
        auto now = items();
        if (now.size() != 3) return false;
        for (auto& [id, i] : now)
            if (!i.ready || i.poster.empty() || i.sprite.empty() || i.preview.empty()) return false;
        return true;
    };
    for (int i = 0; i < 600 && !all_ready(); ++i) std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(all_ready());
    for (auto& [id, i] : items()) {
        EXPECT_TRUE(fs::exists(i.poster) && fs::exists(i.sprite) && fs::exists(i.preview)) << id;
        EXPECT_EQ(i.poster, (cache_dir() / "posters" / (id + ".webp")).string());
        EXPECT_EQ(i.w, 320u);
        EXPECT_EQ(i.h, 180u);
        EXPECT_EQ(i.frames, 10u);
        EXPECT_EQ(picture_size(i.sprite), std::pair(int(i.frames * i.fw), int(i.fh))) << id;
        EXPECT_EQ(picture_size(i.preview).first, 320) << "a small clip keeps its width";
        EXPECT_FALSE(i.play_original) << id;
    }
    EXPECT_TRUE(events_.wait_for([](auto& ev) {
        for (auto& e : ev)
            if (e.name == "footage-items" && e.payload["items"][0]["ready"] == true) return true;
        return false;
    }));
    ASSERT_FALSE(events_.named("footage-state").empty());
    EXPECT_EQ(events_.named("footage-state").back().payload["available"], true);

    std::string id;
    for (auto& [k, i] : items())
        if (i.ext == "mkv") id = k;
    auto view = json::parse(call("footage_view", R"({"id":")" + id + R"("})"));
    ASSERT_TRUE(view) << call("footage_view", R"({"id":")" + id + R"("})");
    std::string view_file = (*view)["view"].get<std::string>();
    EXPECT_TRUE(fs::exists(view_file));
    EXPECT_EQ(picture_size(view_file), std::pair(320, 180));

    auto scrub = json::parse(call("footage_scrub", R"({"id":")" + id + R"("})"));
    ASSERT_TRUE(scrub);
    auto sheet = (*scrub)["scrub"];
    ASSERT_TRUE(sheet.is_object()) << json::dump(*scrub);
    int n = sheet["n"], cols = sheet["cols"], fw = sheet["fw"], fh = sheet["fh"];
    EXPECT_EQ(picture_size(sheet["sheet"]), std::pair(cols * fw, (n + cols - 1) / cols * fh));
    EXPECT_EQ(sheet["dur"].get<double>(), 4.0);

    footage_loop({id});
    auto has_loop = [&] { return items()[id].loop.has_value(); };
    for (int i = 0; i < 300 && !has_loop(); ++i) std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(has_loop());
    auto loop = *items()[id].loop;
    EXPECT_EQ(
        picture_size(loop.sheet),
        std::pair(int(loop.cols * loop.fw), int((loop.n + loop.cols - 1) / loop.cols * loop.fh)));

    uint64_t expect = 0;
    for (auto* sub : {"proxies", "scrub", "view", "loop"})
        for (auto& f : fs::directory_iterator(cache_dir() / sub)) expect += f.file_size();
    EXPECT_EQ(call("footage_cache_clear", "{}"), std::to_string(expect));
    auto after = items()[id];
    EXPECT_EQ(after.view, "");
    EXPECT_FALSE(after.scrub);
    EXPECT_TRUE(fs::exists(after.poster));
}

TEST_F(CarriedEngine, RefusesBadKeysAndPathsAndReportsProgress) {
    fs::path clip = home_ / "p.avi";
    make_clip(clip, {"-c:v", "mpeg4"}, 6);
    struct Case {
        std::string key, path, error;
    };
    const std::vector<Case> cases = {
        {"../../etc", clip.string(), "bad_request"},
        {"k", "relative.avi", "not_found"},
        {"k", (home_ / "missing.avi").string(), "not_found"},
        {"k", (home_ / "p.avi").string() + "/", "not_found"},
    };
    for (const auto& c : cases) {
        Json r = Json::object();
        r["cmd"] = "basic";
        r["path"] = c.path;
        r["key"] = c.key;
        r["out"] = cache_dir().string();
        auto a = start_preview_service(r, c.key, 60s);
        ASSERT_FALSE(a) << c.key << " " << c.path;
        EXPECT_EQ(a.error(), c.error) << c.path;
    }
    Json r = Json::object();
    r["cmd"] = "view";
    r["path"] = clip.string();
    r["key"] = "prog";
    r["out"] = cache_dir().string();
    auto a = start_preview_service(r, "prog", 120s);
    ASSERT_TRUE(a) << a.error();
    EXPECT_FALSE(events_.named("footage-progress").empty());
    for (auto& e : events_.named("footage-progress")) EXPECT_EQ(e.payload["id"], "prog");
    EXPECT_EQ(fs::path((*a)["view"].get<std::string>()).parent_path(), cache_dir() / "view");
}

// A broken file once answered the engine's own words: ffprobe's line with the
// file's whole path, or a Python exception's name. The engine answers
// stable codes (the page says them in words); ffmpeg's text goes to the log.
TEST_F(CarriedEngine, BrokenFilesAnswerCodesNeverToolTextsOrPaths) {
    fs::path whole = home_ / "whole.mp4";
    make_clip(whole, {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-movflags", "+faststart"}, 6);
    const std::string bytes = cv::testing::read_text(whole);
    const fs::path cut = home_ / "cut.mp4", garbage = home_ / "garbage.mp4",
                   audio_only = home_ / "tone.wav";
    footage::testing::write_bytes(cut, bytes.substr(0, bytes.size() * 6 / 10));
    footage::testing::write_bytes(garbage, "not really a clip");
    footage::testing::write_bytes(audio_only, std::string("RIFF\x24\0\0\0WAVEfmt ", 16));
    const std::set<std::string> codes = {"bad_media", "no_video", "no_duration", "still"};
    struct Case {
        fs::path file;
        const char* cmd;
        std::optional<std::string> code;  // none: the job may succeed on what is left
    };
    const Case cases[] = {
        {garbage, "basic", "bad_media"}, {garbage, "view", "bad_media"},
        {garbage, "scrub", "bad_media"}, {audio_only, "view", std::nullopt},
        {cut, "view", std::nullopt},     {cut, "scrub", std::nullopt},
        {cut, "basic", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string() + " " + c.cmd);
        Json r = Json::object();
        r["cmd"] = c.cmd;
        r["path"] = c.file.string();
        r["key"] = "broken";
        r["out"] = cache_dir().string();
        auto a = start_preview_service(r, "broken", 120s);
        if (c.code) {
            ASSERT_FALSE(a);
            EXPECT_EQ(a.error(), *c.code);
        } else if (!a) {
            EXPECT_TRUE(codes.contains(a.error())) << a.error();
        }
    }
}

// The program's side of the kill test: the carried engine preparing a
// library, its ffprobe and ffmpeg stand-ins waiting to be killed.
TEST_F(CarriedEngine, KillRolePreparesALibrary) {
    if (!cv::testing::in_program_role()) GTEST_SKIP() << "run by PreviewChildren";
    const char* path = std::getenv("PATH");
    env_.set("PATH", std::string(std::getenv("CV_TEST_BIN")) + ":" + (path ? path : "/usr/bin"));
    fs::path src = dir("Footage");
    footage::testing::write_bytes(src / "a.mp4", "not really a clip");
    install_footage_previews();
    start_preview_service_guard();
    start_preview_worker_thread();
    ASSERT_TRUE(footage::add_source(src.string(), std::nullopt));
    cv::testing::wait_for_the_kill();
}

// A kill -9 of the program while previews are made leaves none of the
// engine's processes.
TEST(PreviewChildren, NoneOutlivesAKilledProgram) {
    cv::testing::TempDir tmp;
    const fs::path bin = tmp / "bin", ready = tmp / "ready";
    fs::create_directories(bin);
    cv::testing::write_waiting_tool(bin / "ffprobe", ready);
    cv::testing::write_waiting_tool(bin / "ffmpeg", ready);
    auto r = cv::testing::kill_program_during("CarriedEngine.KillRolePreparesALibrary", ready,
                                              {{"CV_TEST_BIN", bin.string()}});
    ASSERT_TRUE(r.ready);
    EXPECT_GE(r.below.size(), 2u);
    EXPECT_TRUE(r.left.empty()) << r.left.size() << " left\n" << r.left_text;
}

}  // namespace
}  // namespace cv::previews
