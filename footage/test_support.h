#pragma once
// Shared fixture of the footage suites: every folder in a temporary home,
// a fresh footage state per test and a recorder of the events sent.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/events.h"
#include "core/json_writer.h"
#include "core/test_fixtures.h"
#include "footage/scan.h"
#include "footage/state.h"

namespace cv::footage::testing {

namespace fs = std::filesystem;

struct Event {
    std::string name;
    Json payload;
};

class EventLog {
  public:
    // Payloads sent as written text are kept as their trees, to look into.
    void add(std::string_view name, const Json& payload) {
        Json tree = json::expand(payload);
        std::lock_guard lock(mu_);
        events_.push_back({std::string(name), std::move(tree)});
        cv_.notify_all();
    }
    std::vector<Event> all() {
        std::lock_guard lock(mu_);
        return events_;
    }
    std::vector<Event> named(std::string_view name) {
        std::vector<Event> out;
        for (auto& e : all())
            if (e.name == name) out.push_back(e);
        return out;
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (auto& e : all()) out.push_back(e.name);
        return out;
    }
    void clear() {
        std::lock_guard lock(mu_);
        events_.clear();
    }
    // Waits (generously: the machine is loaded) until `pred` holds.
    template <class P>
    bool wait_for(P pred, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit, [&] { return pred(events_); });
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Event> events_;
};

inline void write_bytes(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// A file with its last-write time set, so a test owns the item's id.
inline void write_clip(const fs::path& p, std::string_view bytes, int64_t mtime_sec) {
    write_bytes(p, bytes);
    auto sys = std::chrono::system_clock::time_point(std::chrono::seconds(mtime_sec));
    fs::last_write_time(p, std::chrono::file_clock::from_sys(sys));
}

class FootageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        cv::testing::use_temp_home(env_, home_.path());
        set_event_sink([this](std::string_view name, const Json& payload, std::string_view) {
            events_.add(name, payload);
        });
        rebuild();
    }
    void TearDown() override {
        wait_footage_scans_idle();
        set_event_sink(nullptr);
    }
    void rebuild() { rebuild_footage_state_for_tests(); }

    fs::path state_dir() { return home_.path() / "roaming" / "com.dravell.corvantastudio"; }
    fs::path cache_dir() {
        return home_.path() / "local" / "Corvanta/Lumbrook/Studio/footage_cache";
    }
    fs::path dir(const std::string& rel) {
        auto p = home_.path() / rel;
        fs::create_directories(p);
        return p;
    }

    cv::testing::TempDir home_;
    cv::testing::ScopedEnv env_;
    EventLog events_;
};

}  // namespace cv::footage::testing
