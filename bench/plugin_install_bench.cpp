// Installing a 50 MB plug-in archive (one .drfx member, deflated) into a
// Templates folder against `unzip -q -o` of the same archive into a folder.
#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/bench.h"
#include "core/test_fixtures.h"
#include "effects/plugins.h"

namespace fs = std::filesystem;

namespace {

// A field of /proc/self/status in kB ("VmRSS", "VmHWM").
long status_kb(const std::string& field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
    return -1;
}

// The peak resident size from now on starts at the current one.
bool reset_peak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    return bool(out);
}

}  // namespace

int main() {
    cv::testing::TempDir home;
    cv::testing::ScopedEnv env{{"HOME", home.path().string()},
                               {"APPDATA", (home / "roaming").string()},
                               {"XDG_CONFIG_HOME", std::nullopt},
                               {"CV_RESOLVE_USER_DIR", (home / "resolve").string()}};
    // Half random, half repeated text: deflate works, but not too easily.
    std::string bytes;
    bytes.reserve(50u << 20);
    std::mt19937_64 rng(7);
    while (bytes.size() < (50u << 20)) {
        for (int i = 0; i < 512; ++i) bytes.push_back(char(rng() & 0xff));
        bytes += std::string(512, "abcdefgh"[rng() & 7]);
    }
    const fs::path archive = home / "plugin.zip";
    int err = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) return 1;
    zip_source_t* src = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
    if (zip_file_add(za, "Pack/Big Pack.drfx", src, 0) < 0 || zip_close(za) != 0) return 1;

    const fs::path out = home / "unzipped";
    bool ok = true;
    auto pair = cv::bench::time_pair(
        cv::bench::rounds(5),
        [&] {
            if (!cv::effects::install_plugin_archive(1, "1", archive)) ok = false;
            ::sync();
        },
        [&] {
            if (!cv::bench::run_tool({"unzip", "-q", "-o", archive.string(), "-d", out.string()}))
                ok = false;
            ::sync();
        });
    if (!ok) return 1;
    cv::bench::report("plugin_install", pair, "<=1.3", "unzip -q -o of the same 50 MB archive");

    // Memory: what one more install adds at its peak over what the process
    // held before, against the archive's largest member.
    const double member_mb = double(bytes.size()) / (1 << 20);
    std::string().swap(bytes);
    const long before = status_kb("VmRSS");
    if (!reset_peak() || before < 0) return 1;
    if (!cv::effects::install_plugin_archive(1, "1", archive)) return 1;
    const double peak_mb = double(status_kb("VmHWM") - before) / 1024;
    cv::bench::report("plugin_install_peak_memory", peak_mb, "MB", member_mb, "<=2",
                      "the archive's largest member");
    return 0;
}
