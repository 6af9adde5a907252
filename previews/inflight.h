#pragma once
// Preview jobs under way by item and kind, shared by on-demand requests and
// the worker so one item's job of one kind never runs twice at once. Its
// lock is its own; it may be taken with the footage lock held, never the
// other way round.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "previews/kinds.h"

namespace cv::previews {

struct Inflight {
    std::mutex mu;
    std::vector<std::pair<std::string, PreviewKind>> jobs;
    bool has(const std::string& id, PreviewKind kind) const {
        for (const auto& j : jobs)
            if (j.second == kind && j.first == id) return true;
        return false;
    }
};

Inflight& ondemand_inflight();

// Adds the pair unless it is there; answers whether it added it.
bool claim_preview_job(const std::string& id, PreviewKind kind);
void release_preview_job(const std::string& id, PreviewKind kind);

}  // namespace cv::previews
