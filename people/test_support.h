#pragma once
// The community suites' world: the service fixture (fresh folders, the fake
// web service as the service base, a fixed machine id) with the poll state
// back at its start and no poller thread.
#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "people/api.h"
#include "service/test_support.h"

namespace cv::people {

class PeopleTest : public service::ServiceTest {
  protected:
    void SetUp() override {
        service::ServiceTest::SetUp();
        reset_poll_state_for_tests();
        set_poller_starter_for_tests([this] { ++poller_starts_; });
    }
    void TearDown() override {
        set_poller_starter_for_tests(nullptr);
        set_people_clock_for_tests(nullptr);
        reset_poll_state_for_tests();
        service::ServiceTest::TearDown();
    }

    // Replies of the fake for `path` (without the leading "/").
    void answer(const std::string& path, uint16_t status, std::string body,
                std::string type = "application/json") {
        fake::ProgrammedReply r;
        r.status = status;
        r.body = std::move(body);
        r.content_type = std::move(type);
        fake_.program(path, r);
    }
    size_t sent(const std::string& path) const { return fake_.requests(path).size(); }
    // The form parts the fake recorded for the last upload to `path`.
    Json last_form(const std::string& path) const {
        auto all = fake_.requests(path);
        if (all.empty()) return Json();
        return all.back().json()["parts"];
    }

    int poller_starts_ = 0;
};

}  // namespace cv::people
