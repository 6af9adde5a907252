#pragma once
// Hands the footage library the inbox's entries (its threads, the stock
// route's direct state) and the stock previews their downloads. Once, from
// the composition root, before any command runs.
#include "previews/stock.h"

namespace cv::inbox {

void install_footage_inbox();

// The stock previews' route and download, from this side's routes and
// resumable download (tests install them alone).
previews::StockHooks stock_preview_hooks();

}  // namespace cv::inbox
