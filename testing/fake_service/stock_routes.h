#pragma once
// The fake service's stock paths: the stock search, the file relay and a
// stock file host under "stockcdn/" (tests point CV_STOCK_FILE_BASE at
// http://localhost:<port>/stockcdn/ so it is a host of its own beside
// 127.0.0.1). A file's name says how it is served: "<mode>-<bytes>.<ext>"
// with the mode
//   clip    the bytes, ranges answered 206 (416 past the end)
//   html    a 200 web page (text/html; charset=utf-8)
//   missing 404
//   cut     announces its length, sends half, closes
//   nolen   no length: the body ends when the connection closes
//   norange the whole body with 200 whatever the Range
//   slow    the bytes in ten slices 200 ms apart; held after the first
//           slice while `hold_slow_stock_files(true)` (POST __fake/stock_hold
//           {"held": true}) until it is let go
//   once    as clip for the first request of the name, then as missing
// The search for "drag" answers two slow clips and a "once" one.
#include <string>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace cv::fake {

// The bytes every stock file of `n` bytes holds.
std::string stock_file_bytes(size_t n);

void hold_slow_stock_files(bool held);

// Answers the stock paths; false for any other path.
bool stock_route(const std::string& path, const httplib::Request& req, httplib::Response& res);

}  // namespace cv::fake
