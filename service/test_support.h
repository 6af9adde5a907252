#pragma once
// Shared fixture of the service tests: a fresh app data folder, the fake web
// service on 127.0.0.1 as the service base, real threads and clocks.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/config.h"
#include "core/test_fixtures.h"
#include "service/clock.h"
#include "service/identity.h"
#include "service/telemetry_internal.h"
#include "testing/fake_service/fake_service.h"

namespace cv::service {

class ServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = tmp_.path();
        env_.set("APPDATA", (dir_ / "roaming").string());
        env_.set("LOCALAPPDATA", (dir_ / "local").string());
        env_.set("XDG_CONFIG_HOME", (dir_ / "config").string());
        // Requests to the fake must never take a detour through a proxy.
        env_.set("NO_PROXY", "127.0.0.1,localhost");
        env_.set("no_proxy", "127.0.0.1,localhost");
        auto port = fake_.start();
        ASSERT_TRUE(port) << port.error();
        env_.set("CV_API_BASE", fake_.base_url());
        set_machine_id_reader_for_tests(
            [] { return std::optional<std::string>("0123456789abcdef0123456789abcdef"); });
        reset_analytics_for_tests();
        reset_presence_for_tests();
    }
    void TearDown() override {
        fake_.stop();
        set_thread_starter_for_tests(nullptr);
        set_clocks_for_tests(nullptr, nullptr);
        set_machine_id_reader_for_tests(nullptr);
        reset_analytics_for_tests();
    }

    void sign_in(const fake::FakeUser& u) {
        update_config([&](Config& c) {
            c.user_email = u.email;
            c.license_token = u.token;
            c.nickname = u.nickname;
        });
    }
    void set_telemetry(bool on) {
        update_config([&](Config& c) { c.telemetry_enabled = on; });
    }

    cv::testing::TempDir tmp_;
    cv::testing::ScopedEnv env_;
    std::filesystem::path dir_;
    fake::FakeService fake_;
};

}  // namespace cv::service
