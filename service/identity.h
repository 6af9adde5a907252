#pragma once
// How every request identifies this installation to the web service: the
// account token, the hardware id, the session id, the machine description,
// the version and platform fields; the service's base address; and the
// one-line status log of the telemetry channels. Any thread may call these.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace cv::service {

inline constexpr const char* kPlatform = "linux";
inline constexpr bool kDevBuild = false;

// The service origin: $CV_API_BASE when set (tests point it at the fake
// service), else the product's own origin; never with a trailing slash.
std::string service_base();
// service_base() + "/" + path.
std::string service_url(std::string_view path);

// Config license_token, or the empty text. Read afresh at every call.
std::string stored_auth_token();

// HMAC-SHA-256 of the machine id followed by the CPU vendor text, keyed with
// $CV_HWID_KEY (default: the key every build shipped with), as 64 lower-case
// hex digits; "fallback_id" (never cached) when the machine id is unreadable.
std::string hardware_id();
// 24 lower-case hex digits from the system's random generator, one per process.
std::string session_id();
// "<OS name> <version> (<kernel>) | <CPU brand> | <N> GB RAM", built at every call.
std::string pc_info();
// The kernel release, at most 40 characters; built once.
std::string os_version_text();
// The distribution's long name, e.g. "Debian GNU/Linux 12 (bookworm)"; "Linux" when unknown.
std::string os_long_name();

// n random bytes as 2n lower-case hex digits.
std::string random_hex_id(size_t bytes);
std::string sha256_hex(std::string_view data);
std::string hmac_sha256_hex(std::string_view key, std::string_view data);

// What one telemetry request gave: no HTTP answer, or a status code.
struct NetOutcome {
    std::optional<uint16_t> status;  // none: no answer at all
};
// Logs "статистика: <channel> → <status>" only when the channel's outcome
// changed since the last call. "ping" and "события" have slots of their own;
// every other channel shares one.
void net_status_log(std::string_view channel, NetOutcome outcome);

// ---- test seams ------------------------------------------------------------

// Replaces the machine id reader (none = unreadable); an empty function
// restores /etc/machine-id. Also forgets a cached hardware id.
void set_machine_id_reader_for_tests(std::function<std::optional<std::string>()> reader);

// Parts of pc_info() that the machine supplies.
struct MachineFacts {
    std::string os_name;     // empty: "Unknown OS"
    std::string os_version;  // e.g. "12 (6.1.0-18-amd64)"; may be empty
    std::string cpu_brand;   // empty: "Unknown CPU"
    uint64_t memory_bytes = 0;
};
MachineFacts read_machine_facts();
std::string format_pc_info(const MachineFacts& facts);

}  // namespace cv::service
