// A cloud manifest of 20,000 sounds: parsed, merged into the library
// listing and written as get_sfx_files' reply, against python3's json.load
// of the same rows as JSON (timed in the interpreter, its start left out);
// and the bytes a 304 renewal rewrites (none).
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/bench.h"
#include "cloud/manifest.h"
#include "cloud/mirror_dirs.h"
#include "core/files.h"
#include "core/json.h"
#include "core/test_fixtures.h"
#include "service/http.h"
#include "sfx/library.h"
#include "testing/fake_service/fake_service.h"

namespace fs = std::filesystem;
using namespace cv;

namespace {

// One json.load of `file` in a fresh python3, in milliseconds; < 0 on failure.
double python_load_ms(const fs::path& file) {
    std::string cmd =
        "python3 -c 'import json,sys,time; t=time.perf_counter(); json.load(open(sys.argv[1])); "
        "print((time.perf_counter()-t)*1000)' '" +
        file.string() + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[64] = {};
    bool ok = std::fgets(buf, sizeof buf, p) != nullptr;
    if (::pclose(p) != 0 || !ok) return -1;
    return std::atof(buf);
}

}  // namespace

int main() {
    cv::testing::TempDir home;
    cv::testing::ScopedEnv env{{"HOME", home.path().string()},
                               {"APPDATA", (home / "roaming").string()},
                               {"LOCALAPPDATA", (home / "local").string()},
                               {"XDG_CONFIG_HOME", std::nullopt},
                               {"NO_PROXY", "127.0.0.1"},
                               {"no_proxy", "127.0.0.1"}};
    fake::FakeService service;
    if (!service.start()) return 1;
    ::setenv("CV_API_BASE", service.base_url().c_str(), 1);

    std::string text = "OK\nBASE\thttps://cdn.example/sfx/\n";
    Json rows = Json::array();
    for (int i = 0; i < 20000; ++i) {
        std::string n = std::to_string(i);
        std::vector<std::string> f = {"snd_" + n + ".wav",
                                      n,
                                      "Звук номер " + n,
                                      "Папка " + std::to_string(i % 40),
                                      std::to_string(0.5 + i % 90 / 10.0),
                                      "",
                                      "",
                                      "",
                                      "Sound number " + n,
                                      "Описание звука " + n + " для монтажа",
                                      "12,40,80,120,90,60,30,10,5,2,1,0",
                                      i % 3 ? "" : "freesound:" + n};
        std::string line;
        Json row = Json::array();
        for (size_t k = 0; k < f.size(); ++k) {
            line += (k ? "\t" : "") + f[k];
            row.push_back(f[k]);
        }
        text += line + "\n";
        rows.push_back(std::move(row));
    }
    auto client = service::make_client("", std::chrono::seconds(5), std::chrono::seconds(60));
    client.use_system_proxy = false;
    auto put = service::http_post(client, service.base_url() + "/__cloud/manifest?kind=sfx",
                                  "text/plain", text);
    if (!put || put->status != 200) return 1;
    const fs::path root = *cloud_sfx_dir();
    if (sync_cloud_manifest(root, CloudKind::sfx).entries.size() != 20000) return 1;
    const fs::path json_file = home / "rows.json";
    if (!write_file_atomic(json_file, json::dump(rows))) return 1;

    // Fresh manifest: the listing reads it, parses it, makes its rows and
    // writes them as the command's reply.
    const int n = cv::bench::rounds(5);
    std::vector<double> mine, floor;
    if (sfx::scan_sfx_library(sfx::Section::sfx, false).size() != 20000) return 1;
    if (!json::dump(sfx::sfx_library_reply(sfx::Section::sfx, false)).starts_with("[{")) return 1;
    for (int i = 0; i < n; ++i) {
        double t0 = cv::bench::now_ms();
        const Json reply = sfx::sfx_library_reply(sfx::Section::sfx, false);
        mine.push_back(cv::bench::now_ms() - t0);
        double py = python_load_ms(json_file);
        if (py < 0) {
            std::fprintf(stderr, "python3 could not load the rows\n");
            return 1;
        }
        floor.push_back(py);
    }
    cv::bench::report("cloud_manifest_listing_20k", cv::bench::median(mine), "ms",
                      cv::bench::median(floor), "<=1.2",
                      "python3 json.load of the same rows as JSON, interpreter start left out");

    // A stale manifest renewed by a 304: the file keeps its bytes and inode.
    const fs::path manifest = root / "manifest.txt";
    fs::last_write_time(manifest, fs::file_time_type::clock::now() - std::chrono::hours(1));
    struct stat before {
    }, after{};
    ::stat(manifest.c_str(), &before);
    const std::string bytes = *read_file(manifest);
    service.clear_requests();
    sync_cloud_manifest(root, CloudKind::sfx);
    ::stat(manifest.c_str(), &after);
    auto asked = service.requests("api_lumbrook_lib.php");
    if (asked.size() != 1 || asked[0].header("If-None-Match").empty()) return 1;
    const bool rewritten = before.st_ino != after.st_ino || *read_file(manifest) != bytes;
    const bool renewed = after.st_mtim.tv_sec > before.st_mtim.tv_sec;
    cv::bench::report("cloud_manifest_304_rewritten", rewritten ? double(bytes.size()) : 0.0,
                      "bytes", 0, "-", "manifest bytes a 304 renewal rewrites (goal: none)");
    return rewritten || !renewed ? 1 : 0;
}
