#pragma once
// Stock footage: the search through the web service, where a clip file is
// fetched from (the file host directly or the web service's relay), and the
// resumable download into the stock folder.
//
// Hosts are settings: the stock site and file host (CV_STOCK_SITE_HOST,
// CV_STOCK_FILE_BASE: the file host's root address) and the web service's
// host (service_base()). Addresses must be https; plain http only where
// the configured root itself is http on the loopback (tests, local runs).
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "footage/snapshot.h"

namespace cv::inbox {

// ---- search -----------------------------------------------------------------

// The service's JSON answer, unchanged; "Стоки не отвечают — проверьте
// интернет" without an answer, "... — попробуйте позже" for one that is not JSON.
Result<Json> footage_stock_search(const std::string& q, uint32_t page, const std::string& order);
// The form the search posts: q (100 characters), page (1..13), order, token.
std::string stock_search_form(const std::string& q, uint32_t page, const std::string& order,
                              const std::string& token);

// ---- routes -------------------------------------------------------------------

bool is_stock_url(const std::string& url);
// The clip's address on the file host: the address itself when it is one,
// the relay address's "p" resolved on the file host, else none.
std::optional<std::string> stock_url_route(const std::string& url);
// The 1..40 characters of ASCII letters, digits, "-" and "_".
bool is_stock_id(const std::string& id);

// Whether the file host answered directly in this run (none: untried).
std::optional<bool> stock_direct();
// Logs and republishes the footage state when the value changes.
void set_stock_direct(bool works);
// Stores the route ("direct", "corvanta", else "auto"), saves, publishes.
footage::FootageState footage_set_stock_route(const std::string& route);

// ---- downloads --------------------------------------------------------------

struct StockFetchError {
    std::string text;
    bool route_failed = false;  // this route did not deliver the file
};
using StockProgress = std::function<void(uint64_t got, uint64_t total)>;

// One GET of `url` into `partial`, resumed from its length with a Range.
// A 206 is appended only when its Content-Range starts at the file's end;
// a 416 counts as done only when the file has the announced size (from
// Content-Range, else `expected_size`); otherwise it starts over once. A
// body without a length is whole only when the connection closed cleanly.
std::expected<uint64_t, StockFetchError> download_stock_file(const std::string& url,
                                                             const std::string& partial,
                                                             bool direct,
                                                             const StockProgress& progress,
                                                             uint64_t expected_size = 0);

// The route order: the file host first in "auto" (once it failed, the relay
// at once), only it in "direct", the given address in "corvanta".
std::expected<uint64_t, StockFetchError> fetch_stock_clip(const std::string& url,
                                                          const std::string& partial,
                                                          const StockProgress& progress,
                                                          uint64_t expected_size);

// footage_stock_dl: the file's path, or "bad_url", "busy" or the failure.
Result<std::string> footage_stock_dl(const std::string& id, const std::string& url,
                                     const std::string& name, uint64_t size);
// The target's base name: the trimmed title without ".mp4"/".MP4", or the
// id when that is no file name.
std::string stock_base_name(const std::string& name, const std::string& id);

// Tests: forget what the file host did in this run.
void reset_stock_direct_for_tests();

}  // namespace cv::inbox
