// The installer's unpacking of its payload (the engine's decode into the
// program's files, checked and fsynced, then renamed into place) against
// `xz -d` of the same stream into one file, fsynced. Usage:
// setup_unpack_bench <corvanta_setup>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bench/bench.h"
#include "setup/installer/engine.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    if (argc < 2) return 2;
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string file = bytes.str();
    auto image = cv::setup::find_payload(file);
    if (!image) {
        std::fprintf(stderr, "no payload: %s\n", image.error().c_str());
        return 1;
    }
    char tmpl[] = "/tmp/cv-bench-unpack-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const fs::path tmp = tmpl;
    const fs::path stream = tmp / "program.xz";
    std::ofstream(stream, std::ios::binary) << image->stream;
    // The engine's own waits and registry stay out: nothing runs there and
    // the folder is not registered (update mode makes no links).
    ::setenv("XDG_CONFIG_HOME", (tmp / "config").c_str(), 1);
    cv::setup::set_payload_for_tests(*image);
    const std::string folder = (tmp / "install").string();
    const std::string floor_cmd = "xz -d -c '" + stream.string() + "' > '" +
                                  (tmp / "floor.out").string() + "' && sync '" +
                                  (tmp / "floor.out").string() + "'";
    bool ok = true;
    auto pair = cv::bench::time_pair(
        cv::bench::rounds(7),
        [&] { ok = ok && cv::setup::run_install(folder, cv::setup::Mode::update, {}).has_value(); },
        [&] {
            ok = ok && cv::bench::run_tool({"sh", "-c", floor_cmd});
        });
    std::error_code ec;
    fs::remove_all(tmp, ec);
    if (!ok) {
        std::fprintf(stderr, "an unpack failed\n");
        return 1;
    }
    cv::bench::report("setup_unpack", pair, "<=1.3",
                      "xz -d of the same stream into a file, synced");
    return 0;
}
