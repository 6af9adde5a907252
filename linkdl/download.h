#pragma once
// One download, end to end, and the worker that runs them one at a time in
// queue order: tools, a fresh probe, the plan, the name, the hidden work
// folder .linkdl-<id> in the download folder, the yt-dlp fetch (handed the
// probe's own description with --load-info-json) or the engine's cut from
// the addresses, the engine on the fetched files, the placing, and one more
// pass after a 403.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "linkdl/errors.h"
#include "linkdl/formats.h"

namespace cv::linkdl {

namespace fs = std::filesystem;

// <download folder>/.linkdl-<id>: the dot hides it.
fs::path link_work_folder(const fs::path& download_dir, std::string_view id);

// The files yt-dlp finished in the folder: regular files whose extension is
// not "tmp", "part", "ytdl" or "json".
std::vector<fs::path> finished_download_files(const fs::path& folder);

// The chosen formats fetched into the work folder, one file each, named by
// format id, in plan order. Kinds: "no_tools", "canceled", "slow", the
// classifier's, "unknown" with "нет файла <id>".
LinkResult<std::vector<fs::path>> fetch_with_ytdlp(const std::string& item_id,
                                                   const std::string& key,
                                                   const std::vector<LinkFormat>& formats,
                                                   const fs::path& work);

// The link is the media file itself (yt-dlp's generic reader found a file,
// not a page), one format of it is wanted over HTTP(S) and no browser's
// cookies are remembered for it: the program fetches it without yt-dlp.
bool fetches_link_itself(const Json& info, const std::vector<LinkFormat>& chosen);

struct DirectFetch {
    fs::path file;
    bool sized = false;  // a length was stated or announced, and every byte of it arrived
};
// The one format fetched into the work folder as <format_id>.<ext> through
// <format_id>.<ext>.part by the shared transfer layer, which a later attempt
// continues with a range; the progress into the item as yt-dlp's fetch
// gives it. The body must open as media (a page, JSON or text in its place
// is refused and not kept) and hold the length the description states
// (the format's exact filesize) and the one the server announces; an answer
// outside 2xx is refused unread. Kinds: "canceled", "slow", "interrupted"
// (the program quits), "network" (the part kept), the classifier's for an
// HTTP refusal (its line names the status), "unavailable" for a body that
// is no media file or not the stated length, "folder" and "disk" for the file.
LinkResult<DirectFetch> fetch_link_file(const std::string& item_id, const LinkFormat& format,
                                        const fs::path& work);

// Each stream's end in seconds from ffmpeg's framecrc lines, read one by
// one: the largest pts + duration in the stream's time base ("#tb").
class FramecrcEnds {
  public:
    // False for a line of another shape.
    bool take(std::string_view line);
    std::vector<double> ends;  // by stream index

  private:
    std::vector<double> base_;
};

// A result with no length to hold it to: every picture and sound frame is
// decoded (a file ffmpeg cannot read fails it) and each stream must reach
// the length it states (the longest, the file's). "incomplete" otherwise,
// "canceled" through the item's cancel; passed unchecked without ffmpeg.
LinkResult<void> read_through_check(const std::string& item_id, const fs::path& file);

// The whole download of the item: the placed file, or the failure. Runs on
// the worker's thread only.
LinkResult<fs::path> run_link_download(const std::string& item_id);

// One job of the worker: the item's run (when it is still queued) and its
// final state, event and save.
void link_download_job(const std::string& item_id);

// Started once, by the state build: takes queued ids for the life of the process.
void start_link_download_worker();

}  // namespace cv::linkdl
