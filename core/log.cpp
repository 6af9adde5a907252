#include "core/log.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <typeinfo>

#include "core/files.h"
#include "core/text.h"
#include "platform/thread_stack.h"

namespace cv {

namespace fs = std::filesystem;

namespace {

// Write-once cell: start-up sets it before other threads exist; readers take
// no lock. The C string copy serves the signal handler, which may not
// allocate.
struct LogPathCell {
    std::once_flag once;
    std::atomic<const fs::path*> path{nullptr};
    char c_path[4096] = {};
};
LogPathCell& cell() {
    static LogPathCell c;
    return c;
}

std::atomic<LogClock> g_clock{nullptr};

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's
// algorithm); plain arithmetic, so the signal handler can use it too.
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
}

// Formats into `out` (at least 32 bytes) without allocating; answers the
// length. Negative seconds give the placeholder.
size_t format_timestamp(int64_t secs, bool before_epoch, char* out) {
    if (before_epoch) {
        std::memcpy(out,
                    "????"
                    "-??"
                    "-?? ??:??:??",
                    19);
        return 19;
    }
    int64_t days = secs / 86400;
    int64_t rem = secs % 86400;
    int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    char year[24];
    int n = 0;
    for (int64_t v = y; v > 0 || n == 0; v /= 10) year[n++] = static_cast<char>('0' + v % 10);
    while (n < 4) year[n++] = '0';
    size_t len = 0;
    while (n > 0) out[len++] = year[--n];
    auto two = [&](unsigned v, char sep) {
        out[len++] = sep;
        out[len++] = static_cast<char>('0' + v / 10);
        out[len++] = static_cast<char>('0' + v % 10);
    };
    two(m, '-');
    two(d, '-');
    two(static_cast<unsigned>(rem / 3600), ' ');
    two(static_cast<unsigned>(rem / 60 % 60), ':');
    two(static_cast<unsigned>(rem % 60), ':');
    std::memcpy(out + len, " UTC", 4);
    return len + 4;
}

void write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// One whole entry per open/append/close, so a crash loses nothing written.
void append_to_file(const char* path, const char* data, size_t size) {
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    write_all(fd, data, size);
    ::close(fd);
}

}  // namespace

std::string log_timestamp(SystemTime t) {
    using namespace std::chrono;
    auto since = t.time_since_epoch();
    bool before = since < decltype(since)::zero();
    int64_t secs = before ? 0 : duration_cast<seconds>(since).count();
    char buf[40];
    return std::string(buf, format_timestamp(secs, before, buf));
}

std::string log_entry(SystemTime t, std::string_view message) {
    std::string out = "[" + log_timestamp(t) + "] ";
    out.append(message);
    out.push_back('\n');
    return out;
}

void set_log_clock(LogClock clock) {
    g_clock.store(clock);
}

void set_log_path(const fs::path& path) {
    auto& c = cell();
    std::call_once(c.once, [&] {
        auto s = path.string();
        if (s.size() < sizeof c.c_path) std::memcpy(c.c_path, s.c_str(), s.size() + 1);
        c.path.store(new fs::path(path));  // lives for the whole process
    });
}

std::optional<fs::path> log_path() {
    if (const fs::path* p = cell().path.load()) return *p;
    return std::nullopt;
}

void app_log(std::string_view message) {
    LogClock clock = g_clock.load();
    std::string entry = log_entry(clock ? clock() : std::chrono::system_clock::now(), message);
    std::fwrite(entry.data(), 1, entry.size(), stdout);
    std::fflush(stdout);
    if (cell().path.load()) append_to_file(cell().c_path, entry.data(), entry.size());
}

// ---- rotation -------------------------------------------------------------

void rotate_log(const fs::path& folder) {
    std::error_code ec;
    auto log = folder / "app.log";
    auto size = fs::file_size(log, ec);
    if (ec || size < kLogRotateBytes) return;
    fs::rename(log, folder / "app.log.old", ec);
}

// ---- panic capture ----------------------------------------------------------

std::string panic_text(std::string_view location, std::string_view message) {
    std::string out = "!!! PANIC: panicked at ";
    out.append(location);
    if (!message.empty()) {
        out.append(":\n");
        out.append(message);
    }
    return out;
}

void log_panic(std::string_view location, std::string_view message) {
    app_log(panic_text(location, message));
}

namespace {

std::atomic<bool> g_panic_logged{false};
std::terminate_handler g_previous_terminate = nullptr;

std::string demangle(const char* name) {
    int status = 0;
    char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string out = (status == 0 && d) ? d : name;
    std::free(d);
    return out;
}

void on_terminate() {
    if (!g_panic_logged.exchange(true)) {
        std::string message = "terminate called without an active exception";
        if (auto e = std::current_exception()) {
            std::type_info* type = abi::__cxa_current_exception_type();
            std::string type_name = type ? demangle(type->name()) : "unknown";
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                message = "uncaught exception of type " + type_name + ": " + ex.what();
            } catch (...) {
                message = "uncaught exception of type " + type_name;
            }
        }
        log_panic("std::terminate", message);
    }
    if (g_previous_terminate) g_previous_terminate();
    std::abort();
}

constexpr int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

const char* signal_name(int sig) {
    switch (sig) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGABRT:
            return "SIGABRT";
        case SIGBUS:
            return "SIGBUS";
        case SIGFPE:
            return "SIGFPE";
        case SIGILL:
            return "SIGILL";
        default:
            return "signal";
    }
}

// Async-signal-safe: fixed buffers, clock_gettime, write, open and close only.
void on_fatal_signal(int sig) {
    if (!g_panic_logged.exchange(true)) {
        char buf[256];
        size_t len = 0;
        auto put = [&](const char* s) {
            while (*s && len < sizeof buf) buf[len++] = *s++;
        };
        timespec ts{};
        ::clock_gettime(CLOCK_REALTIME, &ts);
        put("[");
        char stamp[40];
        size_t n = format_timestamp(ts.tv_sec, ts.tv_sec < 0, stamp);
        stamp[n] = '\0';
        put(stamp);
        put("] !!! PANIC: panicked at ");
        put(signal_name(sig));
        put(":\nfatal signal ");
        char num[12];
        int k = 0;
        for (int v = sig; v > 0 || k == 0; v /= 10) num[k++] = static_cast<char>('0' + v % 10);
        while (k > 0 && len < sizeof buf) buf[len++] = num[--k];
        put("\n");
        write_all(STDOUT_FILENO, buf, len);
        if (cell().path.load()) append_to_file(cell().c_path, buf, len);
    }
    // Die as before: default action, signal again.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

}  // namespace

void install_thread_signal_stack() {
    platform::install_thread_signal_stack();
}

void install_panic_capture() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_previous_terminate = std::set_terminate(on_terminate);
        // The handlers may run on a thread whose stack overflowed.
        install_thread_signal_stack();
        struct sigaction sa {};
        sa.sa_handler = on_fatal_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_ONSTACK;
        for (int sig : kFatalSignals) ::sigaction(sig, &sa, nullptr);
    });
}

void panic(std::string_view message, std::source_location where) {
    if (!g_panic_logged.exchange(true)) {
        log_panic(std::string(where.file_name()) + ":" + std::to_string(where.line()) + ":" +
                      std::to_string(where.column()),
                  message);
    }
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::abort();
}

std::optional<std::string> last_panic_line(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec) || ec) return std::nullopt;
    auto text = read_file(file);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    std::string_view rest(*text);
    std::optional<std::string> found;
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (line.find(kPanicMarker) != std::string_view::npos) found = std::string(line);
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    return found;
}

}  // namespace cv
