// A link tool archive fetched and checked (download_file_sha256: written
// and hashed in one pass, then the digest compared) against `curl -s -o` of
// the same 100 MB file from the same fake download host, in turns.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "bench/downloads.h"
#include "core/test_fixtures.h"
#include "linkdl/tools.h"
#include "modules/manifest.h"
#include "testing/fake_download_host/fake_download_host.h"

namespace fs = std::filesystem;

int main() {
    constexpr size_t kSize = 100u << 20;
    std::string bytes = cv::bench::noise_bytes(kSize);
    const std::string expected = cv::modules::sha256_of(bytes);

    cv::testing::FakeHost host;
    cv::testing::FakeFile file;
    file.bytes = std::move(bytes);
    host.put("/yt-dlp/yt-dlp/releases/latest/download/yt-dlp_linux.zip", std::move(file));
    const std::string url =
        host.base() + "/yt-dlp/yt-dlp/releases/latest/download/yt-dlp_linux.zip";

    cv::testing::TempDir dir;
    const fs::path ours_file = dir / "ytdlp.zip.download";
    const std::string copy = (dir / "curl.bin").string();

    bool failed = false;
    auto ours = [&] {
        auto got = cv::linkdl::download_file_sha256(url, ours_file, [](uint64_t, uint64_t) {});
        if (!got || *got != expected) {
            std::fprintf(stderr, "linkdl_download_bench: %s\n",
                         got ? "digest differs" : got.error().c_str());
            failed = true;
        }
    };
    auto curl = [&] {
        if (!cv::bench::run_tool({"curl", "-s", "-o", copy, url})) failed = true;
    };
    auto p = cv::bench::time_pair(cv::bench::rounds(10), ours, curl);
    if (failed) return 1;
    cv::bench::report("linkdl_tool_download_100m", p, "<=1.1", "curl -s -o, same host");
    return 0;
}
