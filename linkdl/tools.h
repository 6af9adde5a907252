#pragma once
// The downloader's tools: yt-dlp (one-folder build in ytdlp/) and Deno,
// fetched from their public releases and checked with SHA-256 against the
// sums published beside them, kept current by the update check, and the
// status that "linkdl-tools" announces. Also the link engine's locator.
//
// In the downloader folder (linkdl_dir):
//   ytdlp/            yt-dlp, _internal/, .sha (digest of the archive it came from)
//   ytdlp.new/        a checked download waiting for the swap (.sha written last)
//   ytdlp.old/        the previous ytdlp/ while a swap runs
//   ytdlp.zip.download, deno.zip.download, deno.download   while downloading
//   deno
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "linkdl/item.h"
#include "platform/process.h"

namespace cv::linkdl {

namespace fs = std::filesystem;

// Sizes and times of the tools' rules; tests shorten the times.
struct LinkToolsLimits {
    uint64_t ytdlp_min_bytes = 100'000;  // a yt-dlp program this size or smaller is broken
    uint64_t deno_min_bytes = 1'000'000;
    std::chrono::milliseconds emit_gap{200};  // at most one progress event per gap
    std::chrono::milliseconds text_timeout{30'000};
    std::chrono::milliseconds connect_timeout{15'000};
    std::chrono::milliseconds request_timeout{1'200'000};
    // A hung yt-dlp must not hold the folder lock (and so every swap) for ever.
    std::chrono::milliseconds version_timeout{30'000};
    std::chrono::seconds update_pause{1'800};  // between unforced update checks
    uint64_t stale_cache_secs = 172'800;
    uint64_t max_text_bytes = 1 << 20;  // checksum files are a few lines
    // The archives are tens of MiB; a body past this is no release of theirs.
    uint64_t max_archive_bytes = 512ull << 20;
};
void set_link_tools_limits(LinkToolsLimits limits);
LinkToolsLimits link_tools_limits();

// Release assets of this platform.
inline constexpr std::string_view kYtdlpAsset = "yt-dlp_linux.zip";
inline constexpr std::string_view kDenoAsset = "deno-x86_64-unknown-linux-gnu.zip";
// The release host: CV_LINK_RELEASE_BASE when set (tests point it at the
// fake download host), else the public code-hosting service.
std::string link_release_base();
std::string ytdlp_release_url(
    std::string_view file);      // .../yt-dlp/yt-dlp/releases/latest/download/<file>
std::string deno_release_url();  // .../denoland/deno/releases/latest/download/<asset>

fs::path ytdlp_exe_path();  // ytdlp/yt-dlp
fs::path deno_exe_path();   // deno

// yt-dlp above its minimum size with its _internal folder, and Deno above
// its own; or the system's yt-dlp taken in their place. Looks at paths,
// starts nothing.
bool link_tools_ready();

// The system's yt-dlp: CV_LINK_SYSTEM_YTDLP when set (empty: none), else
// /usr/bin/yt-dlp; only an executable regular file.
std::optional<fs::path> system_ytdlp_path();
// The yt-dlp every run starts: ours, else the system's once an installation
// could not fetch ours in this run (its updates are the package manager's).
fs::path ytdlp_program();

struct LinkToolsStatus {
    bool ready = false;
    bool installing = false;
    double pct = 0;  // fraction 0..1
    std::string ytdlp;
    std::string err;      // "no_tools" after a failed installation
    bool system = false;  // the system's yt-dlp runs (ours could not be fetched)
    std::string why;      // why ours could not be installed, the last time it failed
};
inline auto json_record(LinkToolsStatus*) {
    using namespace cv::json;
    using S = LinkToolsStatus;
    return record<S>("LinkToolsStatus", field("ready", &S::ready),
                     field("installing", &S::installing), field("pct", &S::pct),
                     field("ytdlp", &S::ytdlp), field("err", &S::err), field("system", &S::system),
                     field("why", &S::why));
}
LinkToolsStatus tools_status();
// "linkdl-tools" with the status; dropped before the downloader state exists.
void emit_link_tools(const LinkToolsStatus& status);

// The digest of the asset in a "SHA2-256SUMS" text (first line naming it,
// leading "*" dropped, a 64-byte digest), lower-cased.
std::optional<std::string> find_listed_sha256(std::string_view sums, std::string_view asset);
// The first run of exactly 64 hex digits in a free text, lower-cased.
std::optional<std::string> find_sha256_run(std::string_view text);

// GET of a small text (checksum files): "HTTP <n>" outside 2xx, else the
// client's error text.
Result<std::string> fetch_release_text(const std::string& url);
// (bytes so far, announced total or 0)
using ByteProgress = std::function<void(uint64_t, uint64_t)>;
// Streams the body into `target` (created after the status check) while
// hashing it; answers the lower-case hex SHA-256. "оборвалось" when the body
// ends before its announced length; a body (or an announced length) past
// max_archive_bytes is refused. On any failure the target is deleted (a file
// or a link only: a folder or device at that path stays).
Result<std::string> download_file_sha256(const std::string& url, const fs::path& target,
                                         const ByteProgress& progress);

std::string read_tool_sha(const fs::path& folder);
Result<std::string> latest_ytdlp_sha();
// Downloads, checks and unpacks yt-dlp into ytdlp.new/ (returns at once when
// that digest waits there already).
Status download_ytdlp(const std::string& expected, const std::function<void(double)>& fraction);
// ytdlp.new/ into place when no yt-dlp runs: true when swapped.
Result<bool> swap_ytdlp_folder();

// "--version" of the installed yt-dlp into the status (and an event).
void ytdlp_version();
// Installs what is missing; returns at once when ready. When nothing can be
// fetched and the system has a yt-dlp, that one is used (status "system").
Status install_link_tools();
// One update check; true when a newer yt-dlp was swapped in.
bool update_ytdlp(bool force);
// Swaps a waiting ytdlp.new/ in when yt-dlp is free.
void apply_ytdlp_update();

// Whether the installed yt-dlp knows an option, from its "--help" (read once
// per build of the program file). Debian's 2023 yt-dlp lacks "--js-runtimes"
// and "--progress-delta", and exits 2 when given them.
bool ytdlp_supports(std::string_view option);
// Called as a caller of ytdlp_supports starts waiting for the one reading.
void set_help_wait_hook_for_tests(std::function<void()> hook);
// The start of every probe and download: the program, "--js-runtimes
// deno:<path>" (when known), "--ignore-config", "--no-playlist",
// "--cache-dir <cache>"; PYTHONIOENCODING/PYTHONUTF8; normal priority.
platform::SpawnOptions ytdlp_common_args();

struct LinkEngine {
    fs::path program;
    std::vector<std::string> args;  // before the engine's own arguments
    bool builtin = false;           // the program's own script: written out before a run
    bool own = false;  // this program's script (carried or a developer's), not the helper's
};
// CV_LINK_PY (+ CV_LINK_SCRIPT, else the source tree's script), else the
// helper program's "linkmux", else the engine the program carries, run by
// Debian's python3 from <downloader folder>/engine/linkmux.py.
std::optional<LinkEngine> find_link_engine();

// Last modified more than the stale age ago (and not in the future).
bool is_stale_cache_entry(const fs::path& path);

struct LinkStateReply {
    std::string dir;
    LinkToolsStatus tools;
    bool engine = false;
    std::vector<LdItem> items;
};
inline auto json_record(LinkStateReply*) {
    using namespace cv::json;
    using R = LinkStateReply;
    return record<R>("LinkStateReply", field("dir", &R::dir), field("tools", &R::tools),
                     field("engine", &R::engine), field("items", &R::items));
}
// The snapshot the state commands answer with.
LinkStateReply link_tools_status();

// Called by the state build.
void init_tools_status(bool ready);
// The one pass after the build: a waiting update, the version, the cache.
void link_upkeep();
void reset_tools_for_tests();

}  // namespace cv::linkdl
