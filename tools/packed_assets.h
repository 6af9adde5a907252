#pragma once
// The front end packed into the program at build time (frontend/dist, or a
// placeholder page when the front end is not part of the tree).
#include "webview/page_server.h"

namespace cv::tools {

// Lookup by exact key over the linked asset table.
webview::AssetLookup packed_assets();

}  // namespace cv::tools
