#pragma once
// Shared fixture of the preview suites: the footage fixture's temporary
// home, the service pointed at the fault fake (testing/fake_fprev) with its
// request log, and a stopped service before and after each test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatcher.h"
#include "footage/test_support.h"
#include "modules/helper.h"
#include "platform/process.h"
#include "previews/engine.h"
#include "previews/jobs.h"
#include "previews/kinds.h"
#include "previews/service.h"
#include "previews/worker.h"

namespace cv::previews::testing {

namespace fs = std::filesystem;

inline fs::path source_dir() {
    const char* d = std::getenv("CV_SOURCE_DIR");
    return d ? fs::path(d) : fs::current_path();
}

// A command's answer as JSON text ("error ..." when it failed), through the
// dispatcher as the window calls it.
inline std::string call(std::string name, std::string_view args) {
    using namespace std::chrono_literals;
    std::promise<Result<Json>> answer;
    auto got = answer.get_future();
    cmd::dispatch_command(cmd::Call{std::move(name), "main", json::parse(args).value()},
                          [&](Result<Json> r) { answer.set_value(std::move(r)); });
    if (got.wait_for(300s) != std::future_status::ready) return "no answer";
    auto r = got.get();
    return r ? json::dump(*r) : "error " + r.error();
}

// A clip of lavfi's test picture (320x180 at 25 frames a second) in the
// codec `codec` names, made with Debian's ffmpeg.
inline void make_clip(const fs::path& out, const std::vector<std::string>& codec, int seconds = 3) {
    platform::SpawnOptions o;
    o.argv = {"ffmpeg",
              "-hide_banner",
              "-loglevel",
              "error",
              "-y",
              "-f",
              "lavfi",
              "-i",
              "testsrc=size=320x180:rate=25:duration=" + std::to_string(seconds)};
    o.argv.insert(o.argv.end(), codec.begin(), codec.end());
    o.argv.push_back(out.string());
    auto r = platform::run_process(o, std::chrono::seconds(120));
    ASSERT_TRUE(r && r->exit_code == 0) << out << ": " << (r ? r->err : r.error());
}

inline std::string python3() {
    auto p = find_on_path("python3");
    return p ? p->string() : "/usr/bin/python3";
}

class PreviewTest : public footage::testing::FootageTest {
  protected:
    void SetUp() override {
        footage::testing::FootageTest::SetUp();
        stop_preview_service();
        modules::helper_replacing().store(false);
        invalidate_preview_choice();  // the store is new
        log_ = home_ / "requests.log";
        use_fake();
    }
    void TearDown() override {
        stop_preview_service();
        set_local_check_for_tests(nullptr);
        set_limits_for_tests(std::nullopt);
        modules::helper_replacing().store(false);
        footage::testing::FootageTest::TearDown();
    }
    // The next service start runs the fake with these faults.
    void use_fake(const std::string& mode = "", int delay_ms = 0, const std::string& gate = "") {
        stop_preview_service();
        env_.set("CV_FOOT_PY", python3());
        env_.set("CV_FOOT_SCRIPT", (source_dir() / "testing/fake_fprev/fake_fprev.py").string());
        env_.set("CV_FAKE_FPREV_LOG", log_.string());
        env_.set("CV_FAKE_FPREV_MODE", mode);
        env_.set("CV_FAKE_FPREV_DELAY_MS", std::to_string(delay_ms));
        env_.set("CV_FAKE_FPREV_GATE", gate);
    }
    // Request lines the fake has read, parsed.
    std::vector<Json> requests() {
        std::vector<Json> out;
        std::ifstream in(log_);
        std::string line;
        while (std::getline(in, line))
            if (auto j = json::parse(line)) out.push_back(*j);
        return out;
    }
    fs::path data_root() { return home_.path() / "local" / "Corvanta/Lumbrook/Studio"; }

    fs::path log_;
};

}  // namespace cv::previews::testing
