#pragma once
// A download host on 127.0.0.1 for module tests: files by path with byte
// ranges, and per-file faults (ranges ignored, bodies cut, stalls, throttled
// streaming). Every request is logged. Plain HTTP/1.1, one thread per
// connection, one request per connection ("Connection: close") unless
// keep_connections() was called.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace cv::testing {

struct FakeFile {
    std::string bytes;
    int status = 200;                   // answered instead of the body when not 200
    bool ignore_ranges = false;         // answer 200 with the whole body to a range request
    std::optional<size_t> cut_after;    // close the connection after this many body bytes...
    int cut_times = 0;                  // ...for this many requests (then serve whole)
    std::optional<size_t> stall_after;  // stop sending after this many bytes until released
    int stall_times = 0;
    size_t throttle_chunk = 0;   // send in chunks of this size...
    int throttle_pause_ms = 0;   // ...with this pause between them
    bool no_length = false;      // no Content-Length: the body ends when the connection closes
    int first_status = 0;        // answered instead (with an empty body)...
    int first_status_times = 0;  // ...to this many requests first, for example a 403
    std::string content_type;    // sent when not empty; put() fills it from the extension
    std::string redirect_to;     // answered with a 302 to this address when not empty
    long range_shift = 0;        // a range answer's Content-Range starts this far off
    bool endless = false;  // no length, and `bytes` sent again and again until the client leaves
    std::vector<std::string> headers;  // more "Name: value" lines for the answer
    // A site that lets in only a signed-in visitor: without this "name=value"
    // among the request's cookies the answer is a 429, as a bot check gives.
    std::string required_cookie;
};

struct LoggedRequest {
    std::string method;
    std::string target;                                        // path with query
    std::string range;                                         // the Range header, empty when none
    std::vector<std::pair<std::string, std::string>> headers;  // every header as sent
};

class FakeDownloadHost;  // defined in the .cpp; held through the handle below

struct FakeHost {
    FakeHost();
    ~FakeHost();
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    uint16_t port() const;
    std::string base() const;  // "http://127.0.0.1:<port>"

    // Path without query, for example "/studio/modules/linux-x64.txt". A HEAD
    // gets the answer's head only.
    void put(const std::string& path, FakeFile file);
    void put_text(const std::string& path, std::string bytes, int status = 200);
    // Lets every stalled transfer end (it then closes its connection).
    void release_stalls();
    // From now on a connection serves request after request, as web hosts
    // do; a faulty answer (cut, stalled, no length) still ends it.
    void keep_connections();

    // Connections accepted so far.
    size_t connections() const;
    std::vector<LoggedRequest> requests() const;
    std::vector<LoggedRequest> requests_for(const std::string& path) const;

  private:
    std::unique_ptr<FakeDownloadHost> impl_;
};

}  // namespace cv::testing
