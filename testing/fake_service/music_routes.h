#pragma once
// The fake service's music picker, /api_studio_music.php: sections of up
// to 30 s (one for `one`), tracks from the request's own list, else from a
// few cloud file names, skipping what `exclude` names. No token: 401.
#include <httplib.h>

namespace cv::fake {

void api_studio_music(const httplib::Request& req, httplib::Response& res);

}  // namespace cv::fake
