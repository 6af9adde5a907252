#include "tools/packed_assets.h"

#include "webview/asset_map.h"

extern "C" const cv::webview::AssetEntry cv_asset_table[];

namespace cv::tools {

webview::AssetLookup packed_assets() {
    static const webview::AssetLookup lookup = webview::table_lookup(cv_asset_table);
    return lookup;
}

}  // namespace cv::tools
