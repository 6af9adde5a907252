#pragma once
// Stock clips previewed like library items: the clip is downloaded into the
// cache ("stock/<id>.part", then "<id>.mp4"), the preview service makes its
// basic previews and scrub sheet, and the item is kept in memory
// (stock_items) until its clip leaves the cache.
//
// The downloads themselves belong to the stock service's side (the inbox
// and stock code), which installs its functions here once at start-up.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"
#include "footage/item.h"

namespace cv::previews {

struct StockDownloadError {
    std::string error;
    bool before_data = false;  // nothing of the clip had arrived
};

struct StockHooks {
    // The clip's address on the stock service's file server, or none. An
    // address on the file server is its own direct address.
    std::function<std::optional<std::string>(const std::string& url)> route;
    // Downloads `url` into `part` (created anew); answers the finished size.
    // Never renames `part`.
    std::function<std::expected<uint64_t, StockDownloadError>(const std::string& url,
                                                              const std::string& part, bool direct)>
        download;
    // What is known of the direct file server: none while untried.
    std::function<std::optional<bool>()> direct_known;
    std::function<void(bool works)> set_direct;
};

// Installed by the stock side (tests install their own). Until then every
// url has no direct address and a download answers "stock: no downloader".
void set_stock_hooks(StockHooks hooks);

// The work of footage_stock_prep; `id` and `url` are checked by the command
// (1 to 40 ASCII letters, digits and '-'; an allowed address). Runs on the
// caller's thread (the blocking pool) and takes no lock while it downloads
// or waits on the service. A second call for an id being prepared waits for
// the first and answers its result.
Result<footage::FootItem> prepare_stock_preview(const std::string& id, const std::string& url);

}  // namespace cv::previews
