#pragma once
// The subtitle suites' world: every location in a temporary home, the fake
// helper (testing/fake_helper/lbhelper) installed as the helper program, and
// the "subs-progress" events recorded; and that world beside a mock Resolve
// running the real bridge.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/test_fixtures.h"
#include "platform/process.h"
#include "resolve/bridge_test_support.h"
#include "resolve/task_runner.h"
#include "testing/resolve_mock/fake_resolve.h"

namespace cv::subs::testing {

namespace fs = std::filesystem;

struct SubsWorld {
    cv::testing::TempDir tmp;
    cv::testing::ScopedEnv env;
    fs::path data_root, helper_dir, engine_log;

    // `with_helper`: the fake helper in the data root.
    explicit SubsWorld(bool with_helper = true);
    ~SubsWorld();

    fs::path projects() const;
    // A media file (any bytes) in the temporary home.
    fs::path media(const std::string& name, std::string_view bytes = "media");
    // A project folder with the given record.
    fs::path project(const std::string& id, const Json& record);

    // The recorded events' (stage, pct, text) for one project, in order.
    struct Event {
        std::string stage;
        Json pct;
        std::string text;
    };
    std::vector<Event> events(const std::string& id) const;
    std::vector<std::string> stages(const std::string& id) const;
    // The fake engine's runs: each run's arguments, then its environment lines.
    std::vector<std::vector<std::string>> engine_runs() const;

    // The style files of a subs folder: styles.json, a catalogue with one
    // effect style "fxa" and one live style "live1", a font.
    void write_styles();

    mutable std::mutex mu;
    std::vector<std::pair<std::string, Json>> recorded;
};

// The source tree (CV_SOURCE_DIR, set by the test runner), for the fakes
// and fixtures kept there.
fs::path source_dir();

// Polls until `done` holds (a generous bound: a loaded machine is slow).
bool eventually(const std::function<bool()>& done);

// The runs a fake engine logged to `log`, each closed by a "--" line: the
// run's arguments, then its environment lines.
std::vector<std::vector<std::string>> logged_runs(const fs::path& log);

// The user's Fusion title "Bold" (id "tpl") in the mock's media pool, its
// three text tools empty.
inline Json bold_title_template() {
    return {{"id", "tpl"},
            {"name", "Bold"},
            {"type", "Fusion Title"},
            {"comp",
             {{"tools",
               {{"L1", {{"inputs", {{"StyledText", ""}}}}},
                {"ACC", {{"inputs", {{"StyledText", ""}}}}},
                {"L3", {{"inputs", {{"StyledText", ""}}}}}}}}}};
}

// The world with the media "voice.wav" and the style files, and a mock
// Resolve holding what `initial_state` answers for that media, the bridge
// running inside it.
class SubsOnResolve : public ::testing::Test {
  protected:
    std::unique_ptr<cv::testing::FakeResolve> fake;
    std::unique_ptr<SubsWorld> w;
    fs::path media;

    virtual Json initial_state(const std::string& media) const = 0;

    void SetUp() override {
        fake = std::make_unique<cv::testing::FakeResolve>(Json::object());
        w = std::make_unique<SubsWorld>();
        media = w->media("voice.wav");
        fake->write_state(initial_state(media.string()));
        w->write_styles();
        resolve::testing::relax_kick_limits();
        resolve::testing::start_resolve_with_bridge(*fake);
    }
    void TearDown() override {
        w.reset();
        fake.reset();
        resolve::set_runner_limits_for_tests(resolve::RunnerLimits{});
    }
    // The mock reads its state when the bridge starts: stop it, change, start again.
    void restart_with(const Json& state) {
        cv::testing::write_text(fake->bridge_dir / "stop.txt", "");
        ASSERT_TRUE(
            cv::testing::eventually([&] { return !fs::exists(fake->bridge_dir / "stop.txt"); }));
        ASSERT_TRUE(cv::testing::eventually([&] {
            return !fake->children.empty() && platform::try_wait_process(fake->children.back());
        }));
        fake->write_state(state);
        cv::testing::write_text(fake->bridge_dir / "heartbeat.txt", "0");
        resolve::testing::run_bridge_inside(*fake);
    }
};

}  // namespace cv::subs::testing
