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
#include "testing/fake_service/api_base.h"

namespace cv::service {

class ServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = tmp_.path();
        cv::testing::use_app_data_in(env_, dir_);
        env_.set("XDG_CONFIG_HOME", (dir_ / "config").string());
        auto port = fake::serve_as_api_base(fake_, env_);
        ASSERT_TRUE(port) << port.error();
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
