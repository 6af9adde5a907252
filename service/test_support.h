#pragma once
// Shared fixture of the service tests: a fresh app data folder, the fake web
// service on 127.0.0.1 as the service base, real threads and clocks.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <random>

#include "core/config.h"
#include "service/clock.h"
#include "service/identity.h"
#include "service/telemetry_internal.h"
#include "testing/fake_service/fake_service.h"

namespace cv::service {

class ServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device rd;
        dir_ = std::filesystem::temp_directory_path() /
               ("cv-service-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(dir_);
        setenv("APPDATA", (dir_ / "roaming").c_str(), 1);
        setenv("LOCALAPPDATA", (dir_ / "local").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        // Requests to the fake must never take a detour through a proxy.
        setenv("NO_PROXY", "127.0.0.1,localhost", 1);
        setenv("no_proxy", "127.0.0.1,localhost", 1);
        auto port = fake_.start();
        ASSERT_TRUE(port) << port.error();
        setenv("CV_API_BASE", fake_.base_url().c_str(), 1);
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
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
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

    std::filesystem::path dir_;
    fake::FakeService fake_;
};

}  // namespace cv::service
