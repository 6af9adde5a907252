#pragma once
// The colour tools under the Resolve stand-in: a running fake Resolve whose
// current timeline has one clip under the playhead with a fixture frame of a
// known colour cast, the program's engine script under Debian's python3, a
// LUT folder and a private home.
#include <filesystem>
#include <string>

#include "core/json.h"
#include "core/test_fixtures.h"
#include "testing/resolve_mock/fake_resolve.h"

namespace cv::color::test {

namespace fs = std::filesystem;

inline constexpr double kCast[3] = {1.12, 1.0, 0.82};

// The mock state: project "Film", timeline "Edit" at 24 fps, clip "clip-A"
// ("A.mov") under the playhead with one empty node and `frame` as its still.
Json scene_state(const fs::path& frame);

// Its end fails the test when a snippet looked up anything the scripting
// API does not describe.
struct ColorRig {
    explicit ColorRig(const Json& state = Json());
    ~ColorRig();
    cv::testing::FakeResolve fake;
    cv::testing::ScopedEnv env;
    fs::path home, frame, lut_dir;
    // The clip item's data in the mock's current state.
    Json item() const;
    // Changes the mock's current state.
    void edit(const std::function<void(Json&)>& change);
};

// A still of the test scene with the cast, made by the mock's still.py.
void make_frame(const fs::path& out, int w, int h, const double (&cast)[3]);

}  // namespace cv::color::test
