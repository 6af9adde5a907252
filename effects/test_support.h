#pragma once
// Shared fixture of the effects suites: every folder in a temporary home
// (app data, Resolve's user folder) and the fake web service as the base.
#include <gtest/gtest.h>

#include <fstream>

#include "core/config.h"
#include "core/test_fixtures.h"
#include "testing/fake_service/api_base.h"

namespace cv::effects::testing {

namespace fs = std::filesystem;

class EffectsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        cv::testing::use_temp_home(env_, home_.path());
        env_.set("CV_RESOLVE_USER_DIR", (home_ / "resolve").string());
        fs::create_directories(app_dir());
        auto port = fake::serve_as_api_base(fake_, env_);
        ASSERT_TRUE(port) << port.error();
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
