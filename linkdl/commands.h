#pragma once
// The operations behind the downloader's commands: state, folder and
// tools, and the queue's start, retry, cancel, remove and clear. Each
// builds the downloader state first.
#include <optional>
#include <string>
#include <vector>

#include "core/bounded.h"
#include "core/json.h"
#include "core/result.h"
#include "linkdl/item.h"
#include "linkdl/tools.h"

namespace cv::linkdl {

// The whole picture: folder, tools, engine, history.
LinkStateReply linkdl_state();
// A new download folder: absolute by this platform's rules (a relative or
// blank path, or one that can't be made a folder, is "bad_path"), created,
// stored and saved.
Result<LinkStateReply> linkdl_set_dir(const std::string& path);
// Installs the tools when they are missing, else runs a forced update
// check; the state after it, or the "no_tools" error reply.
Result<LinkStateReply> linkdl_tools_update();

// The options of a new download; an object or an array in field order.
struct StartOpts {
    uint32_t quality = 0;  // the wished height, 0 for the best
    bool audio_only = false;
    std::optional<double> from;
    std::optional<double> to;
    std::optional<NameText> name;
};
inline auto json_record(StartOpts*) {
    using namespace cv::json;
    using O = StartOpts;
    return record<O>("StartOpts", field("quality", &O::quality),
                     field("audio_only", &O::audio_only), field("from", &O::from),
                     field("to", &O::to), field("name", &O::name));
}

// linkdl_start: a queued item from the cached probe of `key` ("gone"
// without one), the segment checked against the duration.
Result<LdItem> enqueue_link_download(const std::string& key, const StartOpts& opts);
// linkdl_retry: a failed or cancelled item queued again in place, a finished
// one as a new item in front; a waiting or running one as it is. "no_item".
Result<LdItem> linkdl_retry(const std::string& id);
// linkdl_cancel: a queued item cancelled at once, a running one through the
// cancel set; "bad_args" for an id that is not 1 to 32 hex digits.
Status linkdl_cancel(const std::string& id);
// linkdl_remove: the items out of the history, active ones stopped, their
// work folders deleted, and with `delete_files` a finished item's file when
// it is still the one this item placed.
void linkdl_remove(const std::vector<std::string>& ids, bool delete_files);
// linkdl_clear_history: every finished item out, their work folders deleted.
void linkdl_clear_history();

// 1 to 32 hex digits of either case.
bool is_link_item_id(std::string_view id);

}  // namespace cv::linkdl
