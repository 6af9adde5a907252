#include "color/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/process.h"
#include "resolve/fuscript_once.h"

namespace cv::color::test {

namespace {

fs::path temp_frame_dir() {
    static cv::testing::TempDir dir;
    return dir.path();
}

}  // namespace

void make_frame(const fs::path& out, int w, int h, const double (&cast)[3]) {
    platform::SpawnOptions o;
    o.argv = {"/usr/bin/python3",
              (cv::testing::FakeResolve::mock_dir() / "still.py").string(),
              "make",
              out.string(),
              std::to_string(w),
              std::to_string(h),
              std::to_string(cast[0]),
              std::to_string(cast[1]),
              std::to_string(cast[2])};
    auto run = platform::run_process(o, std::chrono::seconds(60));
    if (!run || run->exit_code != 0) std::abort();
}

Json scene_state(const fs::path& frame) {
    Json item = {{"id", "clip-A"},          {"name", "A.mov"},
                 {"start", 86400},          {"duration", 240},
                 {"frame", frame.string()}, {"nodes", Json::array({Json::object()})}};
    Json timeline = {{"name", "Edit"},
                     {"tc", "01:00:00:00"},
                     {"playhead", 86400},
                     {"start", 86400},
                     {"end", 86400 + 240},
                     {"settings", {{"timelineFrameRate", "24"}}},
                     {"video", Json::array({{{"items", Json::array({item})}}})}};
    Json project = {{"name", "Film"},
                    {"current_timeline", 1},
                    {"settings",
                     {{"colorScienceMode", "davinciYRGB"},
                      {"colorSpaceTimeline", "Rec.709 Gamma 2.4"},
                      {"colorSpaceOutput", "Rec.709 Gamma 2.4"},
                      {"hdrMasteringOn", "0"}}},
                    {"timelines", Json::array({timeline})}};
    return {{"project", project}, {"page", "color"}};
}

ColorRig::ColorRig(const Json& state) {
    home = fake.root / "home";
    fs::create_directories(home);
    frame = temp_frame_dir() / "cast.png";
    if (!fs::exists(frame)) make_frame(frame, 480, 270, kCast);
    lut_dir = fake.root / "lut";
    fs::create_directories(lut_dir);
    fake.write_state(state.is_null() ? scene_state(frame) : state);
    env.set("HOME", home.string());
    env.set("XDG_CONFIG_HOME", (home / ".config").string());
    env.set("CV_COLOR_PY", "/usr/bin/python3");
    env.set("CV_COLOR_SCRIPT", (fs::path(CV_SOURCE_DIR_TEXT) / "color/engine/cvcolor.py").string());
    env.set("CV_RESOLVE_LUT_DIR", lut_dir.string());
    // The stand-in's answers, not the one-shot script's limit, are under test: a
    // loaded machine may leave the stand-in seconds behind.
    resolve::set_fuscript_time_limit_for_tests(std::chrono::seconds(120));
    fake.start_process();
}

ColorRig::~ColorRig() {
    // The stand-in has only what Resolve's scripting API describes.
    Json calls = fake.state()["calls"];
    EXPECT_FALSE(calls.is_object() && calls.contains("missing"))
        << "called outside the scripting API: " << calls["missing"].dump();
    fake.stop_process();
    resolve::set_fuscript_time_limit_for_tests(std::chrono::seconds(15));
}

Json ColorRig::item() const {
    Json s = fake.state();
    return s["project"]["timelines"][0]["video"][0]["items"][0];
}

void ColorRig::edit(const std::function<void(Json&)>& change) {
    Json s = fake.state();
    // The mock writes an empty table as a list.
    if (!s.contains("limits") || !s["limits"].is_object()) s["limits"] = Json::object();
    change(s);
    fake.write_state(s);
}

}  // namespace cv::color::test
