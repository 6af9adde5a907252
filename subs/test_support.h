#pragma once
// The subtitle suites' world: every location in a temporary home, the fake
// helper (testing/fake_helper/lbhelper) installed as the helper program, and
// the "subs-progress" events recorded.
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/test_fixtures.h"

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

}  // namespace cv::subs::testing
