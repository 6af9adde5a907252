#pragma once
// The fake web service as the service base of the program under test.
#include <cstdint>

#include "core/result.h"
#include "core/test_fixtures.h"
#include "testing/fake_service/fake_service.h"

namespace cv::fake {

// Starts `fake` and points CV_API_BASE at it; answers start's result (the
// port), for the caller to assert on.
inline Result<uint16_t> serve_as_api_base(FakeService& fake, cv::testing::ScopedEnv& env) {
    // Requests to the fake must never take a detour through a proxy.
    env.set("NO_PROXY", "127.0.0.1,localhost");
    env.set("no_proxy", "127.0.0.1,localhost");
    auto port = fake.start();
    if (port) env.set("CV_API_BASE", fake.base_url());
    return port;
}

}  // namespace cv::fake
