#pragma once
// Shared fixture of the module tests: a temporary home with every location
// variable pointed into it, an event recorder, and small archive builders.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/test_fixtures.h"

namespace cv::modules::test {

namespace fs = std::filesystem;

struct RecordedEvent {
    std::string name;
    Json payload;
};

class ModulesFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    fs::path home;       // HOME, Documents under it
    fs::path local;      // LOCALAPPDATA
    fs::path data_root;  // studio_data_dir() under LOCALAPPDATA

    std::vector<RecordedEvent> events(const std::string& name) const;
    void clear_events();

  private:
    // Every location variable is put back when the test ends.
    cv::testing::TempDir tmp_;
    cv::testing::ScopedEnv env_;
};

using cv::testing::read_text;
using cv::testing::write_text;

struct ZipMember {
    std::string name;
    std::string bytes;
    bool stored = false;
    unsigned unix_mode = 0;  // 0: none recorded
};
std::string make_zip(const std::vector<ZipMember>& members);

// The source tree (CV_SOURCE_DIR), for the stand-ins kept there.
fs::path source_dir();

// One manifest item line.
std::string item_line(std::string_view group, std::string_view target, std::string_view url,
                      std::string_view bytes, std::string_view mode = "-");

}  // namespace cv::modules::test
