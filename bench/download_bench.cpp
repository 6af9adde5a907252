// A module file's download (resume-ready partial file, SHA-256 check,
// progress) against `curl -s -o` of the same 64 MiB file from the same fake
// download host on 127.0.0.1, in alternating rounds.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "bench/downloads.h"
#include "core/test_fixtures.h"
#include "modules/download.h"
#include "modules/locations.h"
#include "modules/manifest.h"
#include "testing/fake_download_host/fake_download_host.h"

namespace fs = std::filesystem;

int main() {
    constexpr size_t kSize = 64u << 20;
    std::string bytes = cv::bench::noise_bytes(kSize);
    const std::string sha256 = cv::modules::sha256_of(bytes);

    cv::testing::FakeHost host;
    cv::testing::FakeFile file;
    file.bytes = std::move(bytes);
    host.put("/studio/modules/bench.bin", std::move(file));

    cv::testing::TempDir root;
    cv::modules::ModuleFileEntry entry;
    entry.group = "engine";
    entry.target = "bench.bin";
    entry.url = host.base() + "/studio/modules/bench.bin";
    entry.size = kSize;
    entry.sha256 = sha256;
    const fs::path part = cv::modules::module_part_path(root.path(), entry);
    fs::create_directories(part.parent_path());
    const std::string copy = (root.path() / "curl.bin").string();

    bool failed = false;
    auto ours = [&] {
        std::error_code ec;
        fs::remove(part, ec);
        if (auto r = cv::modules::download_module_file(root.path(), "engine", entry, 0); !r) {
            std::fprintf(stderr, "download_bench: %s\n", r.error().c_str());
            failed = true;
        }
    };
    auto curl = [&] {
        if (!cv::bench::run_tool({"curl", "-s", "-o", copy, entry.url})) failed = true;
    };
    auto p = cv::bench::time_pair(cv::bench::rounds(10), ours, curl);
    if (failed) return 1;
    cv::bench::report("module_download_64m", p, "-", "curl -s -o, same host");
    return 0;
}
