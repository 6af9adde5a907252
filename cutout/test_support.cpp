#include "cutout/test_support.h"

#include <openssl/evp.h>

#include <cstdio>
#include <mutex>
#include <sstream>

#include "core/base64.h"
#include "core/events.h"
#include "core/folders.h"
#include "core/log.h"
#include "cutout/engine_run.h"
#include "cutout/foundation.h"
#include "cutout/model.h"
#include "cutout/save.h"
#include "platform/process.h"
#include "testing/process_log.h"

namespace cv::cutout::test {

namespace {
std::mutex g_events_mu;
std::vector<RecordedEvent> g_events;
const char* kVars[] = {"HOME",          "LOCALAPPDATA",        "APPDATA",
                       "XDG_DATA_HOME", "XDG_CONFIG_HOME",     "CV_API_BASE",
                       "CV_CUTOUT_PY",  "CV_CUTOUT_SCRIPT",    "XDG_PICTURES_DIR",
                       "TMPDIR",        "CV_CUTOUT_MODEL_URL", "CV_CUTOUT_MODEL_SHA256"};

std::string run_python(const std::vector<std::string>& args, const char* script = "pictures.py") {
    platform::SpawnOptions o;
    o.argv = {"/usr/bin/python3", std::string(CV_SOURCE_DIR_TEXT) + "/cutout/testdata/" + script};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.below_normal_priority = false;
    auto r = platform::run_process(o, std::chrono::seconds(120));
    EXPECT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error());
    return r ? r->out : std::string();
}
}  // namespace

void CutoutFixture::SetUp() {
    // The process's log, found before TMPDIR moves into the test's home;
    // each test reads what it added.
    log_file = cv::testing::process_log();
    home = tmp_.path();
    for (const char* v : kVars) env_.set(v, std::nullopt);
    env_.set("HOME", home.string());
    env_.set("LOCALAPPDATA", (home / "local").string());
    env_.set("APPDATA", (home / "roaming").string());
    env_.set("XDG_DATA_HOME", (home / "share").string());
    env_.set("XDG_CONFIG_HOME", (home / "config").string());
    env_.set("TMPDIR", (home / "tmp").string());
    env_.set("CV_API_BASE", "http://127.0.0.1:9");
    fs::create_directories(home / "tmp");
    fs::create_directories(home / "Pictures");
    auto root = studio_data_dir();
    ASSERT_TRUE(root.has_value());
    data_root = *root;
    log_start_ = read_text(log_file).size();
    set_own_cutout_engine_for_tests(fs::path());  // none unless a test asks
    set_clipboard_png_reader({});
    set_model_download_settings_for_tests(std::nullopt);
    set_free_space_probe_for_tests({});
    set_engine_time_limit_for_tests(std::chrono::minutes(10));
    {
        std::lock_guard lock(g_events_mu);
        g_events.clear();
    }
    set_event_sink([](std::string_view name, const Json& payload, std::string_view) {
        std::lock_guard lock(g_events_mu);
        g_events.push_back({std::string(name), payload});
    });
}

void CutoutFixture::TearDown() {
    set_event_sink({});
    set_own_cutout_engine_for_tests(std::nullopt);
    set_clipboard_png_reader({});
    set_model_download_settings_for_tests(std::nullopt);
    set_free_space_probe_for_tests({});
    set_engine_time_limit_for_tests(std::chrono::minutes(10));
    cutout_model_busy().store(false);
}

std::vector<RecordedEvent> CutoutFixture::events(const std::string& name) const {
    std::lock_guard lock(g_events_mu);
    std::vector<RecordedEvent> out;
    for (const auto& e : g_events)
        if (e.name == name) out.push_back(e);
    return out;
}

std::string CutoutFixture::log_text() const {
    std::string text = read_text(log_file);
    return text.size() > log_start_ ? text.substr(log_start_) : std::string();
}

void CutoutFixture::install_model() {
    write_text(data_root / "models" / kModelName, "model");
}

void CutoutFixture::install_matting_model(const std::string& kind) {
    fs::create_directories(data_root / "models");
    run_python({"make", (data_root / "models" / kModelName).string(), kind}, "models.py");
}

void CutoutFixture::install_upscale_model(const std::string& kind) {
    fs::create_directories(data_root / "models");
    run_python({"make", (data_root / "models" / kUpscaleModelName).string(), kind}, "models.py");
}

void CutoutFixture::prepend_path(const fs::path& dir) {
    const char* path = std::getenv("PATH");
    env_.set("PATH", dir.string() + (path ? ":" + std::string(path) : std::string()));
}

void CutoutFixture::hide_node() {
    fs::create_directories(home / "empty_path");
    env_.set("PATH", (home / "empty_path").string());
}

void CutoutFixture::script_engine(const std::string& body) {
    fs::path script = script_path();
    write_text(script, "printf '%s|' \"$@\" >> '" + runs_file().string() + "'; echo >> '" +
                           runs_file().string() + "'\n" + body + "\n");
    env_.set("CV_CUTOUT_PY", "/bin/sh");
    env_.set("CV_CUTOUT_SCRIPT", script.string());
}

int CutoutFixture::engine_runs() const {
    std::string text = read_text(runs_file());
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

void CutoutFixture::own_engine() {
    set_own_cutout_engine_for_tests(fs::path(CV_OWN_CUTOUT_ENGINE));
}

void make_picture(const fs::path& out, int w, int h, int x0, int y0, int x1, int y1) {
    run_python({"make", out.string(), std::to_string(w), std::to_string(h), std::to_string(x0),
                std::to_string(y0), std::to_string(x1), std::to_string(y1)});
}

void make_phone_picture(const fs::path& out, int w, int h, int x0, int y0, int x1, int y1) {
    run_python({"phone", out.string(), std::to_string(w), std::to_string(h), std::to_string(x0),
                std::to_string(y0), std::to_string(x1), std::to_string(y1)});
}

void make_busy_picture(const fs::path& out, int w, int h) {
    run_python({"busy", out.string(), std::to_string(w), std::to_string(h)});
}

void make_speckled_picture(const fs::path& out, int w, int h) {
    run_python({"speckled", out.string(), std::to_string(w), std::to_string(h)});
}

std::string pixel_at(const fs::path& png, int x, int y) {
    std::string out = run_python({"pixel", png.string(), std::to_string(x), std::to_string(y)});
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

PixelCount count_pixels(const fs::path& png, int x0, int y0, int x1, int y1) {
    std::istringstream in(run_python({"count", png.string(), std::to_string(x0), std::to_string(y0),
                                      std::to_string(x1), std::to_string(y1)}));
    PixelCount c;
    in >> c.w >> c.h >> c.opaque >> c.opaque_inside;
    return c;
}

}  // namespace cv::cutout::test
