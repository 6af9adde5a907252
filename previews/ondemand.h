#pragma once
// Views and scrub sheets on demand: from the cache when the file is there,
// else one job made for this request, ahead of the worker. A second request
// for one item and kind waits for the first and takes its result.
#include <optional>
#include <string>

#include "core/result.h"
#include "footage/item.h"
#include "previews/kinds.h"

namespace cv::previews {

// Under the footage lock: "no_item", "still", a copy of the item when its
// file exists (the item is touched), or none.
Result<std::optional<footage::FootItem>> preview_cache_hit(PreviewKind kind, const std::string& id);

// footage_view (kind view) and footage_scrub (kind scrub).
Result<footage::FootItem> prepare_footage_view(const std::string& id, PreviewKind kind);

// "footage: <kind> <path> — <error>"; answers the error.
std::string log_preview_job(PreviewKind kind, const std::string& path, const std::string& error);

}  // namespace cv::previews
