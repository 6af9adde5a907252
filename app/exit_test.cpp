#include "app/exit.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "core/files.h"
#include "core/test_fixtures.h"
#include "footage/media.h"
#include "footage/state.h"
#include "testing/fake_service/fake_service.h"

namespace {

namespace fs = std::filesystem;

// The exit clean-up runs its analytics part once per process, so each case
// is a child process; the fake web service listens in the test process.
size_t quit_batches_sent(const std::string& config_json, int calls) {
    cv::testing::TempDir root;
    cv::fake::FakeService fake;
    EXPECT_TRUE(fake.start());
    fs::create_directories(root / "com.dravell.corvantastudio");
    std::ofstream(root / "com.dravell.corvantastudio" / "config.json") << config_json;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("APPDATA", root.path().c_str(), 1);
        ::setenv("CV_API_BASE", fake.base_url().c_str(), 1);
        std::freopen("/dev/null", "w", stdout);
        for (int i = 0; i < calls; ++i) cv::app::app_quit_ping();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    size_t quits = 0;
    for (const auto& r : fake.requests("api_analytics.php"))
        for (size_t at = r.body.find("app_quit"); at != std::string::npos;
             at = r.body.find("app_quit", at + 1))
            ++quits;
    return quits;
}

TEST(AppQuitPing, SendsAppQuitOnceEvenWhenCalledAgain) {
    EXPECT_EQ(quit_batches_sent("{}", 2), 1u);
}

TEST(AppQuitPing, TelemetryOffSendsNothing) {
    EXPECT_EQ(quit_batches_sent(R"({"telemetry_enabled":false})", 1), 0u);
}

TEST(AppQuitPing, WritesTheFootageIndexThatWaitsToBeWritten) {
    cv::testing::TempDir root;
    const fs::path data = root / "com.dravell.corvantastudio";
    fs::create_directories(data);
    std::ofstream(data / "config.json") << R"({"telemetry_enabled":false})";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("APPDATA", root.path().c_str(), 1);
        ::setenv("HOME", root.path().c_str(), 1);
        ::setenv("LOCALAPPDATA", (root / "local").c_str(), 1);
        std::freopen("/dev/null", "w", stdout);
        cv::footage::rebuild_footage_state_for_tests();
        cv::footage::with_footage([](cv::footage::FootageStore& s) {
            auto item = cv::footage::make_footage_item("inbox", "/in", "/in/a.mp4", 1, 2);
            s.items[item.id] = item;
            s.index_dirty = true;  // the writer would wait a few seconds yet
        });
        cv::app::app_quit_ping();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto text = cv::read_file(data / "footage_index.json");
    ASSERT_TRUE(text) << "written before the process goes";
    EXPECT_NE(text->find("/in/a.mp4"), std::string::npos);
}

}  // namespace
