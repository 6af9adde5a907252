#include "service/identity.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/random.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>

#include "core/config.h"
#include "core/log.h"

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

std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

std::optional<std::string> read_etc_machine_id() {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream in(path);
        std::string line;
        if (in && std::getline(in, line)) {
            line = trim(line);
            if (!line.empty()) return line;
        }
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

// The twelve vendor characters of CPUID leaf 0 (EBX, EDX, ECX).
std::string cpu_vendor() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx)) {
        char text[13] = {};
        std::memcpy(text, &ebx, 4);
        std::memcpy(text + 4, &edx, 4);
        std::memcpy(text + 8, &ecx, 4);
        return text;
    }
#endif
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("vendor_id", 0) == 0 || line.rfind("CPU implementer", 0) == 0) {
            auto colon = line.find(':');
            if (colon != std::string::npos) return trim(line.substr(colon + 1));
        }
    }
    return "";
}

std::string os_release_value(std::string_view key) {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(path);
        if (!in) continue;
        std::string line;
        while (std::getline(in, line)) {
            if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 &&
                line[key.size()] == '=') {
                std::string v = line.substr(key.size() + 1);
                if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') &&
                    v.back() == v.front())
                    v = v.substr(1, v.size() - 2);
                return v;
            }
        }
        return "";
    }
    return "";
}

std::string kernel_release() {
    utsname u{};
    if (uname(&u) != 0) return "";
    return u.release;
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
    f.os_name = os_release_value("NAME");
    std::string version = os_release_value("VERSION_ID");
    std::string kernel = kernel_release();
    if (!version.empty() || !kernel.empty()) f.os_version = version + " (" + kernel + ")";
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("model name", 0) == 0) {
            auto colon = line.find(':');
            if (colon != std::string::npos) f.cpu_brand = trim(line.substr(colon + 1));
            break;
        }
    }
    struct sysinfo si {};
    if (sysinfo(&si) == 0) f.memory_bytes = static_cast<uint64_t>(si.totalram) * si.mem_unit;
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
        std::string k = kernel_release();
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
    std::string pretty = os_release_value("PRETTY_NAME");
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
