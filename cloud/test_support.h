#pragma once
// Shared fixture of the cloud suites: every folder in a temporary home, the
// fake web service as the service base with its cloud library reset, and
// the events the code emits.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "cloud/mirror_dirs.h"
#include "core/config.h"
#include "core/events.h"
#include "core/test_fixtures.h"
#include "service/http.h"
#include "testing/fake_service/api_base.h"

namespace cv::testing {

class CloudTest : public ::testing::Test {
  protected:
    void SetUp() override {
        cv::testing::use_temp_home(env_, tmp_.path());
        env_.set("XDG_CONFIG_HOME", (tmp_ / "config").string());
        auto port = fake::serve_as_api_base(fake_, env_);
        ASSERT_TRUE(port) << port.error();
        control("reset");
        fake_.clear_requests();
        set_event_sink([this](std::string_view name, const Json& payload, std::string_view) {
            std::lock_guard lock(events_mu_);
            events_.push_back({std::string(name), payload});
        });
    }
    void TearDown() override {
        set_event_sink(nullptr);
        fake_.stop();
    }

    // POST /__cloud/<what>?<query> with a raw body (see cloud_routes.h).
    void control(const std::string& what, const std::string& query = "",
                 const std::string& body = "") {
        // No kept-alive connection: the fake's stop would wait it out.
        auto client = service::make_client("", std::chrono::seconds(5), std::chrono::seconds(20));
        client.use_system_proxy = false;
        auto r = service::http_post(
            client, fake_.base_url() + "/__cloud/" + what + (query.empty() ? "" : "?" + query),
            "application/octet-stream", body);
        ASSERT_TRUE(r && r->status == 200) << what;
    }
    void fault(const std::string& name, const std::string& mode, int times = 1) {
        control("fault", "name=" + name + "&mode=" + mode + "&times=" + std::to_string(times));
    }

    std::filesystem::path sfx_root() { return *cloud_sfx_dir(); }
    std::filesystem::path music_root() { return *cloud_lib_dir(); }

    struct Event {
        std::string name;
        Json payload;
    };
    std::vector<Event> events(const std::string& name) {
        std::lock_guard lock(events_mu_);
        std::vector<Event> out;
        for (const auto& e : events_)
            if (e.name == name) out.push_back(e);
        return out;
    }

    void sign_in() {
        auto u = fake::default_user();
        update_config([&](Config& c) {
            c.user_email = u.email;
            c.license_token = u.token;
        });
    }

    TempDir tmp_;
    ScopedEnv env_;
    fake::FakeService fake_;
    std::mutex events_mu_;
    std::vector<Event> events_;
};

}  // namespace cv::testing
