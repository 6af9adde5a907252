#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/cpu_times.h"

namespace cv::platform {

namespace {
double clock_ticks_per_second() {
    static const double ticks = [] {
        long t = ::sysconf(_SC_CLK_TCK);
        return t > 0 ? static_cast<double>(t) : 100.0;
    }();
    return ticks;
}
}  // namespace

std::optional<double> process_cpu_seconds(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text)) return std::nullopt;
    // The name in parentheses may hold spaces and parentheses itself.
    size_t close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    std::string state;
    fields >> state;
    if (state == "Z" || state == "X") return std::nullopt;
    // After the state: ppid pgrp session tty tpgid flags minflt cminflt
    // majflt cmajflt, then utime and stime.
    std::string skip;
    for (int i = 0; i < 10 && fields >> skip; ++i) {
    }
    unsigned long long user = 0, system = 0;
    if (!(fields >> user >> system)) return std::nullopt;
    return static_cast<double>(user + system) / clock_ticks_per_second();
}

std::optional<double> machine_cpu_seconds() {
    std::ifstream in("/proc/stat");
    std::string label;
    if (!(in >> label) || label != "cpu") return std::nullopt;
    // user nice system idle iowait irq softirq steal; guest time is already
    // inside user and nice.
    unsigned long long total = 0, v = 0;
    for (int i = 0; i < 8 && in >> v; ++i) total += v;
    if (total == 0) return std::nullopt;
    return static_cast<double>(total) / clock_ticks_per_second();
}

unsigned logical_processor_count() {
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(n) : 0;
}

}  // namespace cv::platform
