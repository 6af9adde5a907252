#pragma once
// Posters for loose files (a folder peek's entries and the like): each path
// of a batch is answered through "footage-thumb", at once when its poster is
// cached, it is no usable media file or the engine is missing, else by the
// preview worker once it has made the poster.
#include <string>
#include <vector>

#include "core/json.h"

namespace cv::previews {

inline constexpr size_t kThumbBatchMax = 5000;
inline constexpr size_t kThumbQueueMax = 5000;

// What a path that is not queued any more gets: past the 5,000th of a batch,
// or cut from the full queue. Its tile would otherwise wait for ever.
inline constexpr std::string_view kThumbDropped = "dropped";

// footage_thumbs: examines the batch, answers what it can, queues the rest
// at the head (newest batch first, an id queued once) and wakes the worker.
void queue_thumbs(const std::vector<std::string>& paths);
// footage_thumbs_cancel: empties the queue; the running job still answers.
void cancel_thumbs();

// The payload of one "footage-thumb" answered without the worker.
Json thumb_answer(const std::string& path, const std::string& id, const std::string& poster,
                  std::string_view err);

}  // namespace cv::previews
