#pragma once
// Shared fixture of the emoji tests: a temporary data root, the fake web
// service as the service base, the source tree's engines through the
// developer variables.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/folders.h"
#include "core/test_fixtures.h"
#include "emoji/engine.h"
#include "testing/fake_service/fake_service.h"

namespace cv::emoji {

using cv::testing::read_text;
using cv::testing::write_text;

class EmojiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = tmp_.path();
        env_.set("APPDATA", (dir_ / "roaming").string());
        env_.set("LOCALAPPDATA", (dir_ / "local").string());
        env_.set("XDG_CONFIG_HOME", (dir_ / "config").string());
        env_.set("NO_PROXY", "127.0.0.1,localhost");
        env_.set("no_proxy", "127.0.0.1,localhost");
        auto port = fake_.start();
        ASSERT_TRUE(port) << port.error();
        env_.set("CV_API_BASE", fake_.base_url());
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
