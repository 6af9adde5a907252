#pragma once
// Shared fixture of the effects suites: every folder in a temporary home
// (app data, Resolve's user folder) and the fake web service as the base.
#include <gtest/gtest.h>

#include <fstream>

#include "core/config.h"
#include "core/test_fixtures.h"
#include "testing/fake_service/fake_service.h"

namespace cv::effects::testing {

namespace fs = std::filesystem;

class EffectsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        env_.set("HOME", home_.path().string());
        env_.set("APPDATA", (home_ / "roaming").string());
        env_.set("LOCALAPPDATA", (home_ / "local").string());
        env_.set("XDG_CONFIG_HOME", std::nullopt);
        env_.set("XDG_DATA_HOME", std::nullopt);
        env_.set("CV_RESOLVE_USER_DIR", (home_ / "resolve").string());
        env_.set("NO_PROXY", "127.0.0.1,localhost");
        env_.set("no_proxy", "127.0.0.1,localhost");
        fs::create_directories(app_dir());
        auto port = fake_.start();
        ASSERT_TRUE(port) << port.error();
        env_.set("CV_API_BASE", fake_.base_url());
    }
    void TearDown() override { fake_.stop(); }

    fs::path app_dir() { return home_.path() / "roaming" / "com.dravell.corvantastudio"; }
    fs::path templates() { return home_.path() / "resolve" / "Fusion" / "Templates"; }
    static void write(const fs::path& p, std::string_view bytes) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    static std::string read(const fs::path& p) { return cv::testing::read_text(p); }

    cv::testing::TempDir home_;
    cv::testing::ScopedEnv env_;
    fake::FakeService fake_;
};

}  // namespace cv::effects::testing
