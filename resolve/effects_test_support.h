#pragma once
// Test helpers of the effect, console, render-watch and notification tests:
// the shared fixtures, a loopback HTTP server and an event recorder.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/events.h"
#include "core/json.h"
#include "core/test_fixtures.h"

namespace cv::resolve::testing {

namespace fs = std::filesystem;

// The shared fixtures under the names these suites use.
using cv::testing::read_text;
using cv::testing::ScopedEnv;
using cv::testing::TempDir;
using cv::testing::write_text;

// httplib server on 127.0.0.1 at an ephemeral port, serving on its own thread.
class LoopbackServer {
  public:
    httplib::Server server;
    int port = 0;
    void start() {
        port = server.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server.listen_after_bind(); });
        // stop() before the accept loop runs would be lost.
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LoopbackServer() {
        server.stop();
        if (thread_.joinable()) thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }

  private:
    std::thread thread_;
};

// Collects events from the event seam; waits with generous time-outs.
class EventRecorder {
  public:
    struct Event {
        std::string name;
        Json payload;
    };
    EventRecorder() {
        set_event_sink([this](std::string_view name, const Json& payload, std::string_view) {
            std::lock_guard lock(mu_);
            events_.push_back({std::string(name), payload});
            cv_.notify_all();
        });
    }
    ~EventRecorder() { set_event_sink(nullptr); }
    std::vector<Event> named(const std::string& name) {
        std::lock_guard lock(mu_);
        std::vector<Event> out;
        for (const auto& e : events_)
            if (e.name == name) out.push_back(e);
        return out;
    }
    bool wait_for(const std::string& name, size_t count,
                  std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit, [&] {
            size_t n = 0;
            for (const auto& e : events_) n += e.name == name;
            return n >= count;
        });
    }
    void clear() {
        std::lock_guard lock(mu_);
        events_.clear();
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Event> events_;
};

}  // namespace cv::resolve::testing
