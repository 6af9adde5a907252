#pragma once
// Shared fixture of the preview suites: the footage fixture's temporary
// home, the service pointed at the fault fake (testing/fake_fprev) with its
// request log, and a stopped service before and after each test.
#include <gtest/gtest.h>

#include <cstdlib>

#include "footage/test_support.h"
#include "modules/helper.h"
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
    void use_fake(const std::string& mode = "", int delay_ms = 0) {
        stop_preview_service();
        env_.set("CV_FOOT_PY", python3());
        env_.set("CV_FOOT_SCRIPT", (source_dir() / "testing/fake_fprev/fake_fprev.py").string());
        env_.set("CV_FAKE_FPREV_LOG", log_.string());
        env_.set("CV_FAKE_FPREV_MODE", mode);
        env_.set("CV_FAKE_FPREV_DELAY_MS", std::to_string(delay_ms));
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
