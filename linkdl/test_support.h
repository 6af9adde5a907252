#pragma once
// A downloader home for tests: every location in a temporary folder, the
// release host pointed at a fake download host, events recorded, and the
// process-wide state fresh before and after.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/test_fixtures.h"
#include "linkdl/commands.h"
#include "linkdl/item.h"
#include "testing/fake_download_host/fake_download_host.h"

namespace cv::linkdl::test {

struct Member {
    std::string name;
    std::string bytes;
    bool executable = false;
};
// A ZIP archive of the members, as bytes.
std::string make_zip(const std::vector<Member>& members);
std::string sha256_hex(std::string_view bytes);

// A script that runs `target` with its arguments, padded past `size` bytes.
std::string launcher(const std::string& target, size_t size);
// The fake yt-dlp of testing/fake_ytdlp.
std::string fake_ytdlp_path();

// Media fixtures made with Debian's ffmpeg in `dir`: clip.mpd, a 2 s DASH
// presentation (H.264 at 360 and 180 lines, VP9 at 240, AAC sound, whole
// frame rates), page.html, a page whose JSON-LD names the manifest, its
// duration and thumb.jpg, the thumbnail. Answers false when ffmpeg failed.
// `vp9_size` is the VP9 picture's size (its height is the quality offered).
bool make_dash_fixture(const std::filesystem::path& dir, const std::string& base, int seconds = 2,
                       const std::string& vp9_size = "426x240");
// A 4 s H.264 + AAC MP4 with its index in front, made at `clip`; its
// bytes, empty on failure.
std::string write_progressive_mp4(const std::filesystem::path& clip);
// What a shell command prints on its standard output.
std::string command_output(const std::string& command);
// ffprobe's codec names of `file`'s streams and the duration, a CSV line
// each, its errors mixed in.
std::string streams_of(const std::filesystem::path& file);
// The duration from streams_of's text (its last line); -1 when there is none.
double seconds_of(const std::string& probe);

// Start options as the start command reads them.
inline StartOpts opts_of(uint32_t quality = 0, bool audio_only = false,
                         std::optional<double> from = {}, std::optional<double> to = {},
                         std::optional<std::string> name = {}) {
    StartOpts o;
    o.quality = quality;
    o.audio_only = audio_only;
    o.from = from;
    o.to = to;
    o.name = std::move(name);
    return o;
}

// The item once it has finished (done, failed or cancelled), or as it
// stands when `limit` is up; an empty item when it is gone. The limit is
// only a backstop: a download on a busy machine takes what it takes.
LdItem wait_final(const std::string& id, std::chrono::seconds limit = std::chrono::seconds(300));

// The downloader's state built, its upkeep pass over (it starts tools that
// read the environment, which a test may change next).
void build_link_state();

struct PlainCookie {
    std::string domain, name, value;
};
// A Chromium cookie store of today's layout (meta version 24) whose values
// are kept plain, as a store holds those written before encryption.
void write_plain_cookie_store(const std::filesystem::path& db,
                              const std::vector<PlainCookie>& cookies);

// A host file with these bytes and no faults.
inline cv::testing::FakeFile served(std::string bytes) {
    cv::testing::FakeFile f;
    f.bytes = std::move(bytes);
    return f;
}
// Every file of `dir` at "/" + its name on the host.
void serve_folder(cv::testing::FakeHost& host, const std::filesystem::path& dir);

struct RecordedEvent {
    std::string name;
    Json payload;
    std::chrono::steady_clock::time_point at;
};

class LinkHome {
  public:
    LinkHome();
    ~LinkHome();

    cv::testing::TempDir tmp;
    cv::testing::FakeHost host;
    cv::testing::ScopedEnv env;

    // Publishes a yt-dlp build (running `target`, the fake yt-dlp unless
    // given) and its sums; answers the archive's digest. `serve` carries the
    // host's faults and throttling for the archive.
    std::string publish_ytdlp(const std::string& target = {}, std::vector<Member> extra = {},
                              cv::testing::FakeFile serve = {});
    // Publishes a Deno build and its checksum text.
    std::string publish_deno(cv::testing::FakeFile serve = {});

    // yt-dlp (a launcher of `target`, the fake yt-dlp unless given) and Deno
    // in place without a download, the state built and the update check
    // stamped, so no probe starts one.
    void place_tools(const std::string& target = {});

    std::vector<RecordedEvent> events(std::string_view name) const;

  private:
    mutable std::mutex mu_;
    std::vector<RecordedEvent> events_;
};

inline const std::string kYtdlpPath = "/yt-dlp/yt-dlp/releases/latest/download/";
inline const std::string kDenoPath = "/denoland/deno/releases/latest/download/";

}  // namespace cv::linkdl::test
