#pragma once
// Resolve under the mock with the real bridge.lua running inside it, for
// the tests of everything that works through the bridge.
#include <gtest/gtest.h>

#include <chrono>

#include "resolve/bridge_test_support.h"
#include "resolve/folders.h"
#include "resolve/install.h"
#include "resolve/task_runner.h"
#include "testing/resolve_mock/fake_resolve.h"

namespace cv::resolve::testing {

// Generous under load: these tests wait for the kick, never for its limits.
// Undo with `set_runner_limits_for_tests(RunnerLimits{})`.
inline void relax_kick_limits() {
    RunnerLimits lim;
    lim.kick_host = std::chrono::milliseconds(60000);
    lim.kick_heartbeat = std::chrono::milliseconds(60000);
    set_runner_limits_for_tests(lim);
    reset_kick_clock_for_tests();
}

// The bridge started (again) inside the running mock, its heartbeat fresh.
inline void run_bridge_inside(cv::testing::FakeResolve& fake) {
    fake.run_inside(fake.bridge_dir / "bridge.lua");
    ASSERT_TRUE(cv::testing::eventually([&] { return heartbeat_fresh(fake.bridge_dir, 2); }));
}

// Resolve running with the bridge installed and started inside it.
inline void start_resolve_with_bridge(cv::testing::FakeResolve& fake) {
    fake.start_process();
    ASSERT_TRUE(cv::testing::eventually([] { return resolve_running(); }));
    install_bridge_once();
    run_bridge_inside(fake);
}

}  // namespace cv::resolve::testing
