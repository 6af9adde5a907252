#pragma once
// Reading a link: one yt-dlp run that prints its JSON description (a probe
// attempt), the probe cache cache/<key>.json (reused for 5 hours, read by
// key without age limit by the start, preview and storyboard commands), the
// browser fallback for sites that want a signed-in browser, the thumbnail,
// and the probe reply with its qualities.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "linkdl/errors.h"
#include "linkdl/formats.h"

namespace cv::linkdl {

// Times of the probe; tests shorten them.
struct ProbeLimits {
    std::chrono::milliseconds attempt_limit{120'000};  // a run still going after this is stopped
    std::chrono::seconds cache_fresh{18'000};
    std::chrono::milliseconds thumb_timeout{15'000};
};
void set_probe_limits(ProbeLimits limits);
ProbeLimits probe_limits();

// One yt-dlp run for the link, with a browser's cookies when one is named;
// cancellable through `item_id`. Kinds: "no_tools", "canceled", "network",
// "playlist", "live" and the classifier's. An "unknown" failure asks for an
// update check once and, when a newer yt-dlp came in, runs again.
LinkResult<Json> probe_attempt(const std::string& link, const std::optional<std::string>& item_id,
                               const std::optional<std::string>& browser);

// The info object of the link: the fresh probe cache, else a run with the
// browser remembered for its site, and after a "bot", "age" or "login"
// refusal one run per other installed browser; a success is cached.
// `early` (the page's probe of a pasted link): a link that names a media
// file is read beside yt-dlp (start_early_facts). The re-reads of a job or
// a preview leave it out: they follow an address the host just refused.
enum class EarlyRead : bool { no, yes };
LinkResult<Json> browser_cookie_profiles(const std::string& key, const std::string& link,
                                         const std::optional<std::string>& item_id,
                                         EarlyRead early = EarlyRead::no);

// The probe cache of a key, read without age limit; none when it is
// missing or not JSON.
std::optional<Json> read_probe_cache(std::string_view key);
// The link a cached probe was made for: original_url, else webpage_url.
std::optional<std::string> cached_probe_link(const Json& info);

struct LinkAudio {
    double abr = 0;
    uint64_t size = 0;
    std::string codec;
};
inline auto json_record(LinkAudio*) {
    using namespace cv::json;
    return record<LinkAudio>("LinkAudio", field("abr", &LinkAudio::abr),
                             field("size", &LinkAudio::size), field("codec", &LinkAudio::codec));
}

struct LinkProbe {
    std::string key;
    std::string url;
    std::string site;
    std::string title;
    std::string channel;
    double duration = 0;
    std::string thumb;
    std::string webpage_url;
    std::vector<LinkQuality> qualities;
    std::optional<LinkAudio> audio;
    bool has_storyboard = false;
    bool has_preview = false;  // a format the preview can play
};
inline auto json_record(LinkProbe*) {
    using namespace cv::json;
    using P = LinkProbe;
    return record<P>(
        "LinkProbe", field("key", &P::key), field("url", &P::url), field("site", &P::site),
        field("title", &P::title), field("channel", &P::channel), field("duration", &P::duration),
        field("thumb", &P::thumb), field("webpage_url", &P::webpage_url),
        field("qualities", &P::qualities), field("audio", &P::audio),
        field("has_storyboard", &P::has_storyboard), field("has_preview", &P::has_preview));
}

// The whole probe of a pasted text: the link check ("bad_url"), the tools
// ("no_tools"), the daily update check, the info object, the reply.
LinkResult<LinkProbe> probe_link(std::string_view pasted);

// The command's body: the state first, then the probe; the error reply text
// on failure.
Result<LinkProbe> linkdl_probe(const std::string& url);

}  // namespace cv::linkdl
