#include "service/identity.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>

#include "core/config.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/system_info.h"

namespace cv::service {

namespace {

// The origin the product ships with.
constexpr const char* kDefaultBase = "https://corvantastudio.com";
// The key every build has used for the hardware id; a different key gives
// every machine a different id, so only change it through the setting.
constexpr const char* kDefaultHwidKey = "Cv7#Studio!hw1Dk";

std::string to_hex(const unsigned char* bytes, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::optional<std::string> read_etc_machine_id() {
    for (const auto& line : platform::machine_id_lines()) {
        std::string_view id = trim_ascii(line);
        if (!id.empty()) return std::string(id);
    }
    return std::nullopt;
}

struct HwidState {
    std::mutex mu;
    std::optional<std::string> cached;
    std::shared_ptr<std::function<std::optional<std::string>()>> reader;
};
HwidState& hwid_state() {
    static HwidState s;
    return s;
}

// CPUID's vendor text, else the processor information's vendor line.
std::string cpu_vendor() {
    if (auto vendor = platform::cpuid_vendor()) return *vendor;
    return std::string(
        trim_ascii(platform::cpu_info_value({"vendor_id", "CPU implementer"}).value_or("")));
}

void fill_random(unsigned char* out, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t got = getrandom(out + done, n - done, 0);
        if (got > 0) {
            done += static_cast<size_t>(got);
        } else if (got < 0 && errno != EINTR) {
            // No kernel generator: fall back to the library's seeded one.
            std::random_device rd;
            for (; done < n; ++done) out[done] = static_cast<unsigned char>(rd());
        }
    }
}

}  // namespace

std::string service_base() {
    const char* env = std::getenv("CV_API_BASE");
    std::string base = (env && *env) ? env : kDefaultBase;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

std::string service_url(std::string_view path) {
    return service_base() + "/" + std::string(path);
}

std::string stored_auth_token() {
    return load_config().license_token.value_or("");
}

std::string sha256_hex(std::string_view data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    return to_hex(md, len);
}

std::string hmac_sha256_hex(std::string_view key, std::string_view data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), md, &len);
    return to_hex(md, len);
}

std::string random_hex_id(size_t bytes) {
    std::vector<unsigned char> buf(bytes);
    fill_random(buf.data(), bytes);
    return to_hex(buf.data(), bytes);
}

std::string hardware_id() {
    auto& s = hwid_state();
    std::shared_ptr<std::function<std::optional<std::string>()>> reader;
    {
        std::lock_guard lock(s.mu);
        if (s.cached) return *s.cached;
        reader = s.reader;
    }
    std::optional<std::string> machine = reader ? (*reader)() : read_etc_machine_id();
    if (!machine) return "fallback_id";
    const char* key_env = std::getenv("CV_HWID_KEY");
    std::string key = (key_env && *key_env) ? key_env : kDefaultHwidKey;
    std::string id = hmac_sha256_hex(key, *machine + cpu_vendor());
    std::lock_guard lock(s.mu);
    if (!s.cached) s.cached = id;
    return *s.cached;
}

void set_machine_id_reader_for_tests(std::function<std::optional<std::string>()> reader) {
    auto& s = hwid_state();
    std::lock_guard lock(s.mu);
    s.reader =
        reader ? std::make_shared<std::function<std::optional<std::string>()>>(std::move(reader))
               : nullptr;
    s.cached.reset();
}

std::string session_id() {
    static const std::string id = random_hex_id(12);
    return id;
}

MachineFacts read_machine_facts() {
    MachineFacts f;
    f.os_name = platform::os_release_value("NAME");
    std::string version = platform::os_release_value("VERSION_ID");
    std::string kernel = platform::kernel_release();
    if (!version.empty() || !kernel.empty()) f.os_version = version + " (" + kernel + ")";
    f.cpu_brand = trim_ascii(platform::cpu_info_value({"model name"}).value_or(""));
    f.memory_bytes = platform::total_memory_bytes();
    return f;
}

std::string format_pc_info(const MachineFacts& facts) {
    std::string name = facts.os_name.empty() ? "Unknown OS" : facts.os_name;
    std::string cpu = facts.cpu_brand.empty() ? "Unknown CPU" : facts.cpu_brand;
    return name + " " + facts.os_version + " | " + cpu + " | " +
           std::to_string(facts.memory_bytes >> 30) + " GB RAM";
}

std::string pc_info() {
    return format_pc_info(read_machine_facts());
}

std::string os_version_text() {
    static const std::string text = [] {
        std::string k = platform::kernel_release();
        if (k.empty()) k = read_machine_facts().os_version;
        // Cut at a character boundary, not inside a UTF-8 sequence.
        size_t chars = 0, i = 0;
        for (; i < k.size() && chars < 40; ++chars) {
            ++i;
            while (i < k.size() && (static_cast<unsigned char>(k[i]) & 0xC0) == 0x80) ++i;
        }
        return k.substr(0, i);
    }();
    return text;
}

std::string os_long_name() {
    std::string pretty = platform::os_release_value("PRETTY_NAME");
    return pretty.empty() ? "Linux" : pretty;
}

void net_status_log(std::string_view channel, NetOutcome outcome) {
    static std::array<std::atomic<uint32_t>, 3> slots{};
    size_t slot = channel == "ping" ? 0 : channel == "события" ? 1 : 2;
    uint32_t value = outcome.status ? *outcome.status : 1;
    uint32_t old = slots[slot].exchange(value);
    if (old == value) return;
    std::string status = value == 1 ? "нет связи" : std::to_string(value);
    app_log("статистика: " + std::string(channel) + " → " + status);
}

}  // namespace cv::service
