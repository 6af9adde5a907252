#include "fonts/test_support.h"

#include <zip.h>

#include "core/events.h"
#include "core/files.h"
#include "fonts/catalog.h"
#include "fonts/install.h"
#include "fonts/state.h"
#include "platform/fonts.h"

namespace cv::fonts::testing {

std::string dejavu(const std::string& file) {
    auto bytes = read_file(fs::path("/usr/share/fonts/truetype/dejavu") / file);
    if (!bytes) ADD_FAILURE() << "fonts-dejavu-core is missing " << file;
    return bytes.value_or(std::string());
}

std::string make_zip(const std::vector<std::pair<std::string, std::string>>& members) {
    cv::testing::TempDir dir;
    const fs::path path = dir / "a.zip";
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    for (const auto& [name, bytes] : members) {
        zip_source_t* src = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
        zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    }
    zip_close(z);
    return read_file(path).value_or(std::string());
}

void FontsWorld::SetUp() {
    env.set("LOCALAPPDATA", (tmp / "local").string());
    env.set("APPDATA", (tmp / "roaming").string());
    env.set("XDG_DATA_HOME", (tmp / "share").string());
    env.set("HOME", (tmp / "home").string());
    fs::create_directories(user_fonts());
    fs::create_directories(tmp / "fc-cache");
    const fs::path conf = tmp / "fonts.conf";
    {
        std::string text =
            "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
            "<fontconfig>\n  <dir>" +
            user_fonts().string() + "</dir>\n  <cachedir>" + (tmp / "fc-cache").string() +
            "</cachedir>\n</fontconfig>\n";
        ASSERT_TRUE(write_file_atomic(conf, text));
    }
    env.set("FONTCONFIG_FILE", conf.string());
    platform::reload_fonts();
    drop_catalog_cache();
    set_event_sink([this](std::string_view name, const Json& payload, std::string_view) {
        std::lock_guard lock(events_mu);
        recorded.push_back({std::string(name), payload});
    });
    set_resolve_hooks_for_tests({[] { return false; }, {}});
}

void FontsWorld::TearDown() {
    set_event_sink({});
    set_resolve_hooks_for_tests({});
    set_delete_file_for_tests({});
    drop_catalog_cache();
}

void FontsWorld::use_catalog(const Json& families) {
    write_json_pretty(fonts_folder() / "catalog.json",
                      Json{{"v", "2099-01-01"}, {"families", families}});
    drop_catalog_cache();
}

std::vector<Event> FontsWorld::events() {
    std::lock_guard lock(events_mu);
    return recorded;
}

}  // namespace cv::fonts::testing
