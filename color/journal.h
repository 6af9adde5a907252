#pragma once
// The colour journal (journal.json: the last grade the program put on a
// clip, one entry for the whole program), the clean list (clean.json: nodes
// the program reset to a neutral CDL) and taking the program's grade off a
// clip again. No lock: each write replaces the whole file.
#include <optional>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace cv::color {

// The entry: an object with a `clipId`; anything else is none.
std::optional<Json> read_color_journal();
// With an entry: journal.json through a temporary file; without: deleted.
// Failures are ignored.
void write_color_journal(const std::optional<Json>& entry);

inline constexpr size_t kCleanListMax = 300;
// The entries of clean.json; empty on any failure.
std::vector<Json> read_clean_list();
// Records clip + node at the end of the list (moved there when listed).
void record_clean_node(const std::string& clip_id, const std::string& node);

// Takes the entry's grade off its clip: a neutral CDL (mode "cdl") or no
// LUT, on the node the entry names and only while that node still holds the
// program's grade ("changed" otherwise; the node is left alone). A CDL node
// joins the clean list; a LUT the program wrote is deleted from Resolve's
// LUT folder once it is off the node ("lut_stuck" when Resolve keeps it on).
Status restore_color_node(const Json& entry);

}  // namespace cv::color
