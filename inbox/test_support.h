#pragma once
// The inbox suites' world: the footage fixture's temporary home with its
// XDG folders, file times the tests own (a file's creation time is its
// modification time unless a test says otherwise) and a timeline the tests
// hand out instead of Resolve's.
#include <sys/stat.h>

#include <map>
#include <mutex>

#include "footage/state.h"
#include "footage/test_support.h"
#include "inbox/install.h"
#include "inbox/places.h"
#include "inbox/project.h"
#include "inbox/refresh.h"

namespace cv::inbox::testing {

namespace fs = std::filesystem;
using footage::testing::write_bytes;
using footage::testing::write_clip;

inline int64_t now_secs() {
    return static_cast<int64_t>(footage::unix_now());
}

class InboxTest : public footage::testing::FootageTest {
  protected:
    void SetUp() override {
        FootageTest::SetUp();
        install_footage_inbox();  // the threads are not started by the tests' builds
        set_inbox_times_for_tests([this](const std::string& path) -> std::optional<InboxTimes> {
            std::lock_guard lock(times_mu_);
            if (auto it = created_.find(path); it != created_.end())
                return InboxTimes{disk_mtime(path), it->second};
            int64_t m = disk_mtime(path);
            return InboxTimes{m, m};
        });
        set_timeline_source_for_tests([this]() -> std::optional<Json> {
            std::lock_guard lock(times_mu_);
            ++bridge_asks_;
            return timeline_;
        });
        reset_timeline_cache_for_tests();
        inbox_settling() = false;
    }
    void TearDown() override {
        set_inbox_times_for_tests(nullptr);
        set_timeline_source_for_tests(nullptr);
        set_inbox_clock_for_tests(nullptr);
        reset_timeline_cache_for_tests();
        FootageTest::TearDown();
    }

    static int64_t disk_mtime(const std::string& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return 0;
        return st.st_mtim.tv_sec;
    }

    // A footage file `age` seconds old (modified and created then).
    fs::path clip(const fs::path& p, int64_t age = 60, std::string_view bytes = "frames") {
        write_clip(p, bytes, now_secs() - age);
        return p;
    }
    void created_at(const fs::path& p, int64_t t) {
        std::lock_guard lock(times_mu_);
        created_[p.string()] = t;
    }
    void set_timeline(std::optional<Json> t) {
        std::lock_guard lock(times_mu_);
        timeline_ = std::move(t);
    }
    int bridge_asks() {
        std::lock_guard lock(times_mu_);
        return bridge_asks_;
    }

    fs::path downloads() { return dir("Downloads"); }
    fs::path desktop() { return dir("Desktop"); }
    fs::path pictures() { return dir("Pictures"); }
    fs::path exports() { return home_.path() / "Documents" / "Corvanta_Exports"; }

    // Inbox items by path: kind and sort time.
    std::map<std::string, footage::FootItem> inbox_items() {
        return footage::with_footage([](footage::FootageStore& s) {
            std::map<std::string, footage::FootItem> out;
            for (const auto& [_, item] : s.items)
                if (item.source == "inbox") out[item.path] = item;
            return out;
        });
    }
    std::string kind_of(const fs::path& p) {
        auto items = inbox_items();
        auto it = items.find(p.string());
        return it == items.end() ? "" : it->second.inbox;
    }
    footage::InboxConf inbox_conf() {
        return footage::with_footage([](footage::FootageStore& s) { return s.conf.inbox; });
    }
    template <class F>
    void change_conf(F&& f) {
        footage::with_footage([&](footage::FootageStore& s) { f(s.conf.inbox); });
    }

  private:
    std::mutex times_mu_;
    std::map<std::string, int64_t> created_;
    std::optional<Json> timeline_;
    int bridge_asks_ = 0;
};

}  // namespace cv::inbox::testing
