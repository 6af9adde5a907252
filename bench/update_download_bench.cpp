// A 60 MB installer downloaded and verified by the updater against `curl -o`
// of the same file followed by `minisign -V`, both from the fake web
// service on the loopback, in turns.
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/bench.h"
#include "core/json.h"
#include "core/test_fixtures.h"
#include "testing/fake_service/fake_service.h"
#include "update/download.h"

namespace fs = std::filesystem;

namespace {

std::string capture(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
    return out;
}

}  // namespace

int main() {
    cv::testing::TempDir tmp;
    const fs::path key = tmp / "k.key", pub = tmp / "k.pub", file = tmp / "setup",
                   sig = tmp / "setup.minisig";
    if (!cv::bench::run_tool({"minisign", "-G", "-W", "-f", "-p", pub, "-s", key})) return 1;
    {
        std::string bytes(size_t(60) << 20, '\0');
        for (size_t i = 0; i < bytes.size(); i += 4096) bytes[i] = char(i >> 12);
        cv::testing::write_text(file, bytes);
    }
    if (!cv::bench::run_tool(
            {"minisign", "-S", "-s", key, "-x", sig, "-t", "version 1.0.40", "-m", file}))
        return 1;
    const std::string pub_b64 = capture("base64 -w0 '" + pub.string() + "'");
    const std::string sig_b64 = capture("base64 -w0 '" + sig.string() + "'");
    // minisign -P wants the key line, the second of the file.
    std::string pub_text = cv::testing::read_text(pub);
    std::string key_line = pub_text.substr(pub_text.find('\n') + 1);
    key_line = key_line.substr(0, key_line.find('\n'));

    cv::fake::FakeService service;
    if (!service.start()) return 1;
    cv::fake::ProgrammedReply r;
    r.body_file = file.string();
    r.content_type = "application/octet-stream";
    service.program("updates/setup", r);
    cv::testing::ScopedEnv env{{"TMPDIR", (tmp / "t").string()},
                               {"CV_API_BASE", service.base_url()}};
    fs::create_directories(tmp / "t");
    const cv::update::WinUpd m{"1.0.40", "", service.base_url() + "/updates/setup", sig_b64};
    const fs::path got = tmp / "curl-copy";
    bool failed = false;
    auto pair = cv::bench::time_pair(
        cv::bench::rounds(5),
        [&] {
            std::error_code ec;
            fs::remove(cv::update::setup_file_path(m), ec);
            if (!cv::update::download_update(m, pub_b64, true)) failed = true;
        },
        [&] {
            if (!cv::bench::run_tool({"curl", "-s", "-f", "-o", got.string(), m.url}) ||
                !cv::bench::run_tool({"minisign", "-V", "-q", "-P", key_line, "-x", sig.string(),
                                      "-m", got.string()}))
                failed = true;
        });
    if (failed) {
        std::fprintf(stderr, "update_download_bench: a download failed\n");
        return 1;
    }
    cv::bench::report("update_download_60m", pair, "<=1.2", "curl -o, then minisign -V");
    return 0;
}
