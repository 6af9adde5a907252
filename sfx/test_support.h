#pragma once
// Shared fixture of the sound library suites: every folder in a temporary
// home, and sound files made by the ffmpeg program.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "core/config.h"
#include "core/test_fixtures.h"
#include "platform/process.h"

namespace cv::sfx::testing {

namespace fs = std::filesystem;

class SfxTest : public ::testing::Test {
  protected:
    void SetUp() override {
        cv::testing::use_temp_home(env_, home_.path());
        env_.set("XDG_DOCUMENTS_DIR", std::nullopt);
        // Listings with cloud rows renew a stale manifest: nothing listens here.
        env_.set("CV_API_BASE", "http://127.0.0.1:9");
        fs::create_directories(state_dir());
    }

    fs::path state_dir() { return home_.path() / "roaming" / "com.dravell.corvantastudio"; }
    fs::path sfx_mirror() {
        return home_.path() / "local" / "Corvanta" / "Lumbrook" / "Studio" / "cloud" / "sfx";
    }
    fs::path music_mirror() { return state_dir() / "cloud_lib"; }
    fs::path dir(const std::string& rel) {
        auto p = home_.path() / rel;
        fs::create_directories(p);
        return p;
    }
    static void write(const fs::path& p, std::string_view bytes) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    static void set_mtime(const fs::path& p, int64_t secs) {
        auto sys = std::chrono::system_clock::time_point(std::chrono::seconds(secs));
        fs::last_write_time(p, std::chrono::file_clock::from_sys(sys));
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    cv::testing::TempDir home_;
    cv::testing::ScopedEnv env_;
};

// A sound made by ffmpeg from a lavfi source ("sine=...", "anullsrc=...")
// with extra output options; the test fails when ffmpeg does.
inline void make_sound(const fs::path& out, const std::string& source,
                       const std::vector<std::string>& options = {}) {
    fs::create_directories(out.parent_path());
    platform::SpawnOptions o;
    o.argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", source};
    o.argv.insert(o.argv.end(), options.begin(), options.end());
    o.argv.push_back(out.string());
    auto r = platform::run_process(o, std::chrono::minutes(2));
    ASSERT_TRUE(r && r->exit_code == 0) << out << ": " << (r ? r->err : r.error());
}

inline std::string sine(double seconds, int rate = 44100) {
    return "sine=frequency=440:sample_rate=" + std::to_string(rate) +
           ":duration=" + std::to_string(seconds);
}

}  // namespace cv::sfx::testing
