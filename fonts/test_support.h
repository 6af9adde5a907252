#pragma once
// The fonts suites' world: a temporary data root (LOCALAPPDATA), user font
// folder (XDG_DATA_HOME/fonts) and a fontconfig configuration that sees only
// that folder, a fake font host, and an event recorder.
#include <gtest/gtest.h>

#include <expected>
#include <mutex>
#include <string>
#include <vector>

#include "core/folders.h"
#include "core/json.h"
#include "core/test_fixtures.h"
#include "testing/fake_download_host/fake_download_host.h"

namespace cv::fonts::testing {

namespace fs = std::filesystem;

// The error text of a result, "" on success.
template <class T>
std::string error_of(const std::expected<T, std::string>& r) {
    return r ? std::string() : r.error();
}

// A font of fonts-dejavu-core, as bytes ("DejaVuSans.ttf").
std::string dejavu(const std::string& file);
// A ZIP archive of the given (name, bytes) members, stored deflated.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& members);

struct Event {
    std::string name;
    Json payload;
};

class FontsWorld : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    fs::path data_root() const { return *studio_data_dir(); }
    fs::path fonts_folder() const { return data_root() / "fonts"; }
    fs::path cache_folder() const { return data_root() / "fonts_cache"; }
    fs::path user_fonts() const { return tmp.path() / "share" / "fonts"; }
    // Writes catalog.json with a version newer than the built-in one and
    // the given families, and makes it the catalogue in force.
    void use_catalog(const Json& families);
    std::vector<Event> events();
    std::string url(const std::string& path) const { return host.base() + path; }

    cv::testing::TempDir tmp;
    cv::testing::ScopedEnv env;
    cv::testing::FakeHost host;
    std::mutex events_mu;
    std::vector<Event> recorded;
};

}  // namespace cv::fonts::testing
