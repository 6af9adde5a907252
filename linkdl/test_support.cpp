#include "linkdl/test_support.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/events.h"
#include "core/files.h"
#include "core/text.h"
#include "linkdl/child.h"
#include "linkdl/cookies.h"
#include "linkdl/media_facts.h"
#include "linkdl/probe.h"
#include "linkdl/progress.h"
#include "linkdl/state.h"
#include "linkdl/tools.h"

namespace cv::linkdl::test {

namespace fs = std::filesystem;

LdItem wait_final(const std::string& id, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto item = find_link_item(id);
        if (!item) return {};
        if (is_finished_state(item->state) || std::chrono::steady_clock::now() > end) return *item;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string write_progressive_mp4(const fs::path& clip) {
    const std::string cmd =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
        "testsrc=size=320x180:rate=25:duration=4 -f lavfi -i sine=duration=4 "
        "-c:v libx264 -preset ultrafast -c:a aac -movflags +faststart '" +
        clip.string() + "'";
    if (std::system(cmd.c_str()) != 0) return {};
    return read_file(clip).value_or("");
}

std::string command_output(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[512];
        while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

std::string streams_of(const fs::path& file) {
    const std::string cmd =
        "ffprobe -v error -show_entries stream=codec_name:format=duration -of "
        "csv=p=0 '" +
        file.string() + "' 2>&1";
    return command_output(cmd);
}

double seconds_of(const std::string& probe) {
    auto lines = split(probe, '\n');
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (!it->empty()) return std::atof(it->c_str());
    return -1;
}

std::string sha256_hex(std::string_view bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
    static constexpr char d[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        out.push_back(d[md[i] >> 4]);
        out.push_back(d[md[i] & 15]);
    }
    return out;
}

std::string make_zip(const std::vector<Member>& members) {
    cv::testing::TempDir dir;
    const std::string path = (dir / "a.zip").string();
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    for (const auto& m : members) {
        if (!m.name.empty() && m.name.back() == '/') {
            zip_dir_add(z, m.name.c_str(), ZIP_FL_ENC_UTF_8);
            continue;
        }
        zip_source_t* src = zip_source_buffer(z, m.bytes.data(), m.bytes.size(), 0);
        zip_int64_t i = zip_file_add(z, m.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        zip_uint32_t mode = (m.executable ? 0100755u : 0100644u) << 16;
        zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX, mode);
    }
    zip_close(z);
    return read_file(path).value_or("");
}

std::string launcher(const std::string& target, size_t size) {
    std::string s = "#!/bin/sh\nexec '" + target + "' \"$@\"\n";
    // Padding that does not compress, as a real build does not: the unpacker
    // refuses archives that inflate too far.
    uint64_t x = 0x9e3779b97f4a7c15ull;
    static constexpr char d[] = "0123456789abcdef";
    while (s.size() <= size) {
        s += "# ";
        for (int i = 0; i < 64; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            s.push_back(d[x & 15]);
        }
        s += "\n";
    }
    return s;
}

std::string fake_ytdlp_path() {
    const char* src = std::getenv("CV_SOURCE_DIR");
    return std::string(src ? src : ".") + "/testing/fake_ytdlp/yt-dlp";
}

LinkHome::LinkHome()
    : env{{"APPDATA", (tmp / "roaming").string()},
          {"LOCALAPPDATA", (tmp / "local").string()},
          {"HOME", (tmp / "home").string()},
          {"XDG_CONFIG_HOME", (tmp / "xdg").string()},
          {"CV_LINK_RELEASE_BASE", host.base()},
          {"CV_LINK_PY", std::nullopt},
          {"CV_LINK_SCRIPT", std::nullopt},
          // No system yt-dlp unless a test names one: a failed installation fails.
          {"CV_LINK_SYSTEM_YTDLP", ""},
          {"CV_FAKE_YTDLP_MODE", std::nullopt},
          {"CV_FAKE_YTDLP_OLD", std::nullopt},
          {"CV_FAKE_YTDLP_JSON", std::nullopt},
          {"CV_FAKE_YTDLP_ERR", std::nullopt},
          {"CV_FAKE_YTDLP_COOKIES_OK", std::nullopt},
          {"CV_FAKE_YTDLP_LOG", std::nullopt},
          {"CV_FAKE_YTDLP_DELAY", std::nullopt},
          {"CV_FAKE_YTDLP_HELP_LOG", std::nullopt},
          {"CV_FAKE_YTDLP_HELP_WAIT", std::nullopt},
          {"CV_FAKE_YTDLP_HELP_FAIL", std::nullopt},
          {"CV_FAKE_YTDLP_FETCH_LINES", std::nullopt},
          {"CV_FAKE_YTDLP_FETCH_GAP", std::nullopt},
          {"CV_FAKE_YTDLP_FETCH_SRC", std::nullopt},
          {"CV_FAKE_YTDLP_FETCH_403", std::nullopt},
          {"CV_FAKE_YTDLP_FETCH_LOG", std::nullopt}} {
    reset_link_state_for_tests();
    reset_cookie_memory_for_tests();
    reset_link_quitting_for_tests();
    // The media facts of a description come from the test's own host only.
    set_media_prober_for_tests(
        [](const std::string& url, const Json& headers, const std::atomic<bool>& stop) {
            return url.starts_with("http://127.0.0.1:")
                       ? ffprobe_media(url, headers, std::chrono::seconds(60), &stop)
                       : std::nullopt;
        });
    set_manifest_reader_for_tests([](const std::string& url, const Json& headers) {
        return url.starts_with("http://127.0.0.1:")
                   ? read_manifest_text(url, headers, std::chrono::seconds(60))
                   : std::nullopt;
    });
    set_segment_bytes_for_tests([](const std::string& url, const Json& headers) {
        return url.starts_with("http://127.0.0.1:")
                   ? web_file_bytes(url, headers, std::chrono::seconds(60))
                   : std::nullopt;
    });
    set_event_sink([this](std::string_view name, const Json& payload, std::string_view) {
        std::lock_guard lock(mu_);
        events_.push_back({std::string(name), payload, std::chrono::steady_clock::now()});
    });
}

LinkHome::~LinkHome() {
    reset_link_state_for_tests();
    reset_cookie_memory_for_tests();
    reset_link_quitting_for_tests();
    set_probe_limits({});
    set_event_sink({});
    set_link_tools_limits({});
    set_child_timings({});
    set_link_steady_clock({});
    set_fetch_limits({});
    set_engine_limits({});
    set_media_prober_for_tests({});
    set_manifest_reader_for_tests({});
    set_segment_bytes_for_tests({});
}

std::string LinkHome::publish_ytdlp(const std::string& target, std::vector<Member> extra,
                                    cv::testing::FakeFile f) {
    std::vector<Member> members = {
        {"yt-dlp_linux", launcher(target.empty() ? fake_ytdlp_path() : target, 150'000), true},
        {"_internal/", "", false},
        {"_internal/base_library.zip", "runtime files", false}};
    for (auto& m : extra) members.push_back(std::move(m));
    std::string zip = make_zip(members);
    std::string sha = sha256_hex(zip);
    f.bytes = zip;
    host.put(kYtdlpPath + "yt-dlp_linux.zip", f);
    host.put_text(kYtdlpPath + "SHA2-256SUMS",
                  "0000  yt-dlp.exe\n" + sha + "  yt-dlp_linux.zip\r\n");
    return sha;
}

std::string LinkHome::publish_deno(cv::testing::FakeFile f) {
    std::string zip = make_zip({{"deno", launcher("/bin/true", 1'100'000), true}});
    std::string sha = sha256_hex(zip);
    f.bytes = zip;
    host.put(kDenoPath + "deno-x86_64-unknown-linux-gnu.zip", f);
    host.put_text(kDenoPath + "deno-x86_64-unknown-linux-gnu.zip.sha256sum",
                  "SHA256 hash of deno.zip: " + sha + " ok\n");
    return sha;
}

void LinkHome::place_tools(const std::string& target) {
    const fs::path dir = linkdl_dir();
    fs::create_directories(dir / "ytdlp" / "_internal");
    const fs::path program = dir / "ytdlp" / "yt-dlp";
    write_file_direct(program, launcher(target.empty() ? fake_ytdlp_path() : target, 150'000));
    fs::permissions(program, fs::perms::owner_all, fs::perm_options::add);
    write_file_direct(dir / "deno", launcher("/bin/true", 1'100'000));
    fs::permissions(dir / "deno", fs::perms::owner_all, fs::perm_options::add);
    build_link_state();
    stamp_ytdlp_check();
}

void build_link_state() {
    link_downloader_state();
    wait_link_upkeep_for_tests();
}

bool make_dash_fixture(const fs::path& dir, const std::string& base, int seconds,
                       const std::string& vp9_size) {
    fs::create_directories(dir);
    const std::string cmd =
        "cd '" + dir.string() +
        "' && ffmpeg -nostdin -hide_banner -loglevel error -y"
        " -f lavfi -i testsrc=size=640x360:rate=25:duration=" +
        std::to_string(seconds) +
        " -f lavfi -i sine=frequency=440:duration=" + std::to_string(seconds) +
        " -map 0:v -map 0:v -map 0:v -map 1:a -s:v:1 320x180 -s:v:2 " + vp9_size +
        " -c:v:0 libx264 -c:v:1 libx264 -preset ultrafast"
        " -c:v:2 libvpx-vp9 -deadline realtime -cpu-used 8 -c:a aac -b:a 64k"
        // A key frame each second: every segment the manifest lists exists.
        " -g 25 -keyint_min 25"
        " -f dash -seg_duration 1 -use_template 1 -use_timeline 0"
        " -adaptation_sets 'id=0,streams=0,1 id=1,streams=2 id=2,streams=3' clip.mpd"
        " && ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi"
        " -i testsrc=size=320x180:rate=1:duration=1 -frames:v 1 thumb.jpg";
    if (std::system(cmd.c_str()) != 0) return false;
    // yt-dlp takes a whole frame rate only.
    auto mpd = read_file(dir / "clip.mpd");
    if (!mpd) return false;
    std::string text = *mpd;
    for (size_t at; (at = text.find("frameRate=\"25/1\"")) != std::string::npos;)
        text.replace(at, 16, "frameRate=\"25\"");
    write_file_direct(dir / "clip.mpd", text);
    write_file_direct(dir / "page.html",
                      "<!doctype html><html><head><title>Clip page</title>"
                      "<script type=\"application/ld+json\">{\"@context\":\"https://schema.org\","
                      "\"@type\":\"VideoObject\",\"name\":\"Test clip\",\"description\":\"x\","
                      "\"duration\":\"PT" +
                          std::to_string(seconds) +
                          "S\",\"uploadDate\":\"2024-01-01\",\"thumbnailUrl\":\"" + base +
                          "/thumb.jpg\",\"contentUrl\":\"" + base +
                          "/clip.mpd\"}</script></head><body><p>clip</p></body></html>\n");
    return true;
}

void serve_folder(cv::testing::FakeHost& host, const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        cv::testing::FakeFile f;
        f.bytes = read_file(e.path()).value_or("");
        host.put("/" + e.path().filename().string(), std::move(f));
    }
}

std::vector<RecordedEvent> LinkHome::events(std::string_view name) const {
    std::lock_guard lock(mu_);
    std::vector<RecordedEvent> out;
    for (const auto& e : events_)
        if (e.name == name) out.push_back(e);
    return out;
}

void write_plain_cookie_store(const fs::path& db, const std::vector<PlainCookie>& cookies) {
    fs::create_directories(db.parent_path());
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
    std::string sql =
        "CREATE TABLE meta(key TEXT, value TEXT);"
        "INSERT INTO meta VALUES('version','24');"
        "CREATE TABLE cookies(host_key TEXT, name TEXT, value TEXT, encrypted_value BLOB,"
        " path TEXT, expires_utc INTEGER, is_secure INTEGER, is_httponly INTEGER);";
    for (const auto& c : cookies)
        sql += "INSERT INTO cookies VALUES('" + c.domain + "','" + c.name + "','" + c.value +
               "','','/',0,0,0);";
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << err;
    sqlite3_free(err);
    sqlite3_close(raw);
}

}  // namespace cv::linkdl::test
