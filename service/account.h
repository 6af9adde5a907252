#pragma once
// The account: password log-in and the log-in reply, the status refresh,
// registration and password reset steps. The account lives only in the
// Config fields user_email, nickname and license_token. All of these block
// on the network: call them from the blocking pool, never the UI thread.
// Nothing here ever logs the password or the token.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace cv::service {

// Posts e-mail, password, hardware id and machine description to
// api_login.php and stores the account from an accepted reply.
Result<std::string> login_user(std::string_view email, std::string_view password);

// An accepted reply begins with "OK"; its '|'-separated part 3 is the token
// and part 4 (trimmed) the nickname. Stores `email` with them and answers the
// reply unchanged; any other reply is the failure text (an empty one gets a
// readable message). Config is untouched on failure.
Result<std::string> parse_login_reply(std::string_view email, std::string_view hwid,
                                      std::string_view reply);

// Asks api_status.php for the signed-in account and keeps token and
// nickname current, unless the account changed or signed out meanwhile.
Result<std::string> refresh_account();

// One registration or reset step: posts `fields` plus "action" to
// api_app_account.php and answers the service's JSON reply unchanged.
Result<Json> account_api(std::string_view action,
                         const std::vector<std::pair<std::string, std::string>>& fields);

inline constexpr const char* kNotSignedIn = "Вы не вошли в аккаунт";

}  // namespace cv::service
