#pragma once
// The fake web service's answers for the sound library's AI search: the
// query expansion (api_studio_sfxq.php: "OK" and EN, NEG, LEN and KIND
// lines made from the text) and the smart music search
// (api_lumbrook_search.php: "OK" and one row per demo music file, scored
// by the words of the text or likeness to the given file). A device id
// that is not 32 hex digits answers "ERR|device". Programmed replies of a
// test come first, as for every path.
#include <string>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace cv::fake {

bool aisearch_route(const std::string& path, const httplib::Request& req, httplib::Response& res);

}  // namespace cv::fake
