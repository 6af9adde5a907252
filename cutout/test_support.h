#pragma once
// The cut-out suites' world: a temporary home with every location variable
// pointed into it, the application log in it, an event recorder, engine
// scripts that print chosen lines, and generated pictures.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/base64.h"
#include "core/json.h"
#include "core/test_fixtures.h"

namespace cv::cutout::test {

namespace fs = std::filesystem;

struct RecordedEvent {
    std::string name;
    Json payload;
};

class CutoutFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    fs::path home, data_root, log_file;

    std::vector<RecordedEvent> events(const std::string& name) const;
    std::string log_text() const;
    // A regular file at the model's place.
    void install_model();
    // A tiny ONNX matting model of `kind` at the model's place
    // (cutout/testdata/models.py: "inverse", "gray_input", "flat_output").
    void install_matting_model(const std::string& kind);
    // One of models.py's upscale kinds as the own engine's upscale model.
    void install_upscale_model(const std::string& kind);
    // PATH without node for the rest of the test.
    void hide_node();
    // `dir` ahead of PATH for the rest of the test (stand-in programs).
    void prepend_path(const fs::path& dir);
    // CV_CUTOUT_PY=/bin/sh with a script whose body is `body` (it gets the
    // engine's arguments as $1...); every run appends its arguments to
    // `runs_file()`, one run per line.
    void script_engine(const std::string& body);
    fs::path runs_file() const { return home / "engine_runs.txt"; }
    // Named like a developer's script, so its upscale model sits beside it.
    fs::path script_path() const { return home / "engine" / "cutout.py"; }
    int engine_runs() const;
    // The program's own engine (built beside the suite).
    void own_engine();

  private:
    size_t log_start_ = 0;
    cv::testing::TempDir tmp_;
    cv::testing::ScopedEnv env_;
};

// A PNG of w x h: a plain background with a little noise and a filled
// rectangle of another colour at [x0, y0, x1, y1) (python3 with Pillow).
void make_picture(const fs::path& out, int w, int h, int x0, int y0, int x1, int y1);
// The same scene as a phone's JPEG: stored turned, EXIF orientation 6.
void make_phone_picture(const fs::path& out, int w, int h, int x0, int y0, int x1, int y1);
// Noise of every colour: no background a border's colour describes.
void make_busy_picture(const fs::path& out, int w, int h);
// A plain background strewn with small blobs of other colours.
void make_speckled_picture(const fs::path& out, int w, int h);

// Pixels of a PNG as (width, height, count of pixels whose alpha or grey
// value is above 127), read by Pillow.
struct PixelCount {
    int w = 0, h = 0;
    long opaque = 0;
    long opaque_inside = 0;  // within the given box
};
PixelCount count_pixels(const fs::path& png, int x0, int y0, int x1, int y1);
// "r g b a" of one pixel.
std::string pixel_at(const fs::path& png, int x, int y);

inline std::string base64(std::string_view bytes) {
    return base64_encode(bytes);
}

using cv::testing::read_text;
using cv::testing::write_text;

}  // namespace cv::cutout::test
