#include "modules/test_support.h"

#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/events.h"
#include "core/folders.h"
#include "modules/download.h"
#include "modules/extract.h"
#include "modules/gpu.h"
#include "modules/manifest.h"
#include "modules/state.h"

namespace cv::modules::test {

namespace {
std::mutex& events_mutex() {
    static std::mutex m;
    return m;
}
std::vector<RecordedEvent>& recorded() {
    static std::vector<RecordedEvent> v;
    return v;
}
const char* kVars[] = {"HOME",          "LOCALAPPDATA",    "APPDATA",
                       "XDG_DATA_HOME", "XDG_CONFIG_HOME", "CV_API_BASE",
                       "CV_GEN_ROOT",   "CV_GEN_PY",       "CV_ACE_ROOT",
                       "CV_GEN_SCRIPT", "PROGRAMDATA",     "CV_FAKE_CUDA_TOTAL_GIB"};
}  // namespace

void ModulesFixture::SetUp() {
    home = tmp_.path();
    local = home / "local";
    for (const char* v : kVars) env_.set(v, std::nullopt);
    env_.set("HOME", home.string());
    env_.set("LOCALAPPDATA", local.string());
    env_.set("APPDATA", (home / "roaming").string());
    env_.set("XDG_DATA_HOME", (home / "share").string());
    env_.set("CV_API_BASE", "http://127.0.0.1:9");
    fs::create_directories(home / "Documents");
    // The data root as the program resolves it from the variables above.
    auto root = studio_data_dir();
    ASSERT_TRUE(root.has_value());
    data_root = *root;
    reset_modules_state_for_test();
    reset_gpu_cache_for_test();
    take_module_command();
    set_gen_list_override(std::nullopt);
    set_unpack_member_hook({});
    DownloadTuning fast;
    fast.waits = {std::chrono::milliseconds(0), std::chrono::milliseconds(10),
                  std::chrono::milliseconds(10), std::chrono::milliseconds(10)};
    fast.tick = std::chrono::milliseconds(5);
    fast.stall_timeout_secs = 2;
    fast.connect_timeout_secs = 5;
    set_download_tuning(fast);
    clear_events();
    set_event_sink([](std::string_view name, const Json& payload, std::string_view) {
        std::lock_guard lock(events_mutex());
        recorded().push_back({std::string(name), payload});
    });
}

void ModulesFixture::TearDown() {
    set_event_sink({});
    set_gen_list_override(std::nullopt);
    set_unpack_member_hook({});
    set_download_tuning(DownloadTuning{});
    set_gpu_tool_runner({});
}

std::vector<RecordedEvent> ModulesFixture::events(const std::string& name) const {
    std::lock_guard lock(events_mutex());
    std::vector<RecordedEvent> out;
    for (const auto& e : recorded())
        if (e.name == name) out.push_back(e);
    return out;
}

void ModulesFixture::clear_events() {
    std::lock_guard lock(events_mutex());
    recorded().clear();
}

std::string make_zip(const std::vector<ZipMember>& members) {
    char tmpl[] = "/tmp/cv_zip_XXXXXX";
    int fd = mkstemp(tmpl);
    close(fd);
    std::string path = tmpl;
    fs::remove(path);
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    for (const auto& m : members) {
        zip_int64_t index;
        if (m.name.ends_with("/") || m.name.ends_with("\\")) {
            // A folder member is written as an empty file of that name, so a
            // trailing backslash survives as written.
            zip_source_t* src = zip_source_buffer(z, nullptr, 0, 0);
            index = zip_file_add(z, m.name.c_str(), src, ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* src = zip_source_buffer(z, m.bytes.data(), m.bytes.size(), 0);
            index = zip_file_add(z, m.name.c_str(), src, ZIP_FL_ENC_UTF_8);
        }
        if (m.stored) zip_set_file_compression(z, index, ZIP_CM_STORE, 0);
        if (m.unix_mode)
            zip_file_set_external_attributes(z, index, 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(m.unix_mode) << 16);
    }
    zip_close(z);
    std::string bytes = read_text(path);
    fs::remove(path);
    return bytes;
}

fs::path source_dir() {
    const char* s = std::getenv("CV_SOURCE_DIR");
    return s ? fs::path(s) : fs::path(".");
}

std::string item_line(std::string_view group, std::string_view target, std::string_view url,
                      std::string_view bytes, std::string_view mode) {
    return "i\t" + std::string(group) + "\t" + std::string(target) + "\t" + std::string(url) +
           "\t" + std::to_string(bytes.size()) + "\t" + sha256_of(bytes) + "\t" +
           std::string(mode) + "\n";
}

}  // namespace cv::modules::test
