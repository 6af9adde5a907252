#pragma once
// Shared fixture of the emoji tests: a temporary data root, the fake web
// service as the service base, the source tree's engines through the
// developer variables.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "core/folders.h"
#include "core/test_fixtures.h"
#include "emoji/engine.h"
#include "platform/process.h"
#include "testing/fake_service/api_base.h"

namespace cv::emoji {

using cv::testing::read_text;
using cv::testing::write_text;

// ffprobe's view of the first video stream: the `entries` asked for
// ("stream=codec_name,width,height,pix_fmt", "format=duration") as CSV,
// without the final line break; empty when ffprobe cannot run.
// `count_frames` decodes the whole stream, for nb_read_frames.
inline std::string probe_video(const std::filesystem::path& file, const std::string& entries,
                               bool count_frames = false) {
    platform::SpawnOptions o;
    o.argv = {"ffprobe", "-v", "error"};
    if (count_frames) o.argv.push_back("-count_frames");
    o.argv.insert(o.argv.end(), {"-select_streams", "v:0", "-show_entries", entries, "-of",
                                 "csv=p=0", file.string()});
    auto r = platform::run_process(o, std::chrono::seconds(60));
    if (!r) return "";
    std::string out = r->out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

class EmojiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = tmp_.path();
        cv::testing::use_app_data_in(env_, dir_);
        env_.set("XDG_CONFIG_HOME", (dir_ / "config").string());
        auto port = fake::serve_as_api_base(fake_, env_);
        ASSERT_TRUE(port) << port.error();
        use_engines();
        env_.set("CV_FAKE_EMOJI_MODE", std::nullopt);
        env_.set("CV_FAKE_ANIM_MODE", std::nullopt);
    }
    void TearDown() override {
        fake_.stop();
        set_builtin_python_for_tests("/usr/bin/python3");
    }
    void use_engines() {
        env_.set("CV_EMOJI_PY", "/usr/bin/python3");
        env_.set("CV_EMOJI_SCRIPT", CV_SOURCE_DIR_TEXT "/emoji/engine/emojimov.py");
        env_.set("CV_ANIM_PY", "/usr/bin/python3");
        env_.set("CV_ANIM_SCRIPT", CV_SOURCE_DIR_TEXT "/emoji/engine/animmov.py");
    }
    void no_engines() {
        env_.set("CV_EMOJI_PY", std::nullopt);
        env_.set("CV_ANIM_PY", std::nullopt);
        set_builtin_python_for_tests("");
    }
    std::filesystem::path root() const { return *studio_data_dir(); }
    void program(uint16_t status, std::string body, std::string type = "application/json") {
        fake::ProgrammedReply r;
        r.status = status;
        r.body = std::move(body);
        r.content_type = std::move(type);
        fake_.program("api_studio_emoji.php", r);
    }

    cv::testing::TempDir tmp_;
    cv::testing::ScopedEnv env_;
    std::filesystem::path dir_;
    fake::FakeService fake_;
};

}  // namespace cv::emoji
