#pragma once
// Log-in through the web site in the user's browser: a loopback listener on
// 127.0.0.1 at a free port waits (up to 600 s) for the site to send the
// browser back with a one-time code, which is exchanged together with the
// verifier behind the challenge (proof-key exchange) for a log-in reply.
#include <string>
#include <string_view>

#include "core/result.h"
#include "service/http.h"

namespace cv::service {

// Blocks until a valid callback was exchanged, the wait timed out
// ("timeout"), or a cancel or a newer attempt ended it ("cancel").
// Run it on the blocking pool.
Result<std::string> browser_login();

// Ends a waiting browser_login with "cancel" at once. Any thread.
void browser_login_cancel();

// Posts bcode, verifier, hwid and pc_info to base + "/" + path; the reply
// body whatever the status, or the client's error when no reply came.
Result<std::string> exchange_browser_code(std::string_view base, std::string_view path,
                                          std::string_view code, std::string_view verifier,
                                          std::string_view hwid, const HttpClient& client);

// Like parse_login_reply, with the e-mail taken from the reply's "email=" part;
// an accepted reply without a usable e-mail is refused and stores nothing.
Result<std::string> parse_browser_login_reply(std::string_view hwid, std::string_view reply);

inline constexpr const char* kNoEmailFromSite = "ERROR|Сайт не прислал почту аккаунта";

}  // namespace cv::service
