#include <sched.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/system_info.h"

namespace cv::platform {

std::string kernel_release() {
    utsname u{};
    if (::uname(&u) != 0) return "";
    return u.release;
}

uint64_t total_memory_bytes() {
    struct sysinfo si {};
    if (::sysinfo(&si) != 0) return 0;
    return static_cast<uint64_t>(si.totalram) * si.mem_unit;
}

unsigned usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    // A mask wider than cpu_set_t (over 1024 processors): the machine's count.
    return std::max(1u, std::thread::hardware_concurrency());
}

std::string os_release_value(std::string_view key) {
    // The first file that exists is the whole answer, as the os-release rules ask.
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

std::optional<std::string> cpuid_vendor() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx)) {
        char text[13] = {};
        std::memcpy(text, &ebx, 4);
        std::memcpy(text + 4, &edx, 4);
        std::memcpy(text + 8, &ecx, 4);
        return std::string(text);
    }
#endif
    return std::nullopt;
}

std::optional<std::string> cpu_info_value(std::initializer_list<std::string_view> keys) {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        for (std::string_view key : keys) {
            if (line.rfind(key, 0) != 0) continue;
            auto colon = line.find(':');
            if (colon != std::string::npos) return line.substr(colon + 1);
        }
    }
    return std::nullopt;
}

std::vector<std::string> machine_id_lines() {
    std::vector<std::string> out;
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream in(path);
        std::string line;
        if (in && std::getline(in, line)) out.push_back(line);
    }
    return out;
}

}  // namespace cv::platform
