#pragma once
// The application log: "[YYYY-MM-DD HH:MM:SS UTC] message" to standard output
// and, once start-up has set the log path, appended to app.log. Messages carry
// a feature prefix ("subs: ", "footage: "). Never log secrets (tokens, keys).
//
// app_log takes no lock and never reads the config, so it may be called from
// any thread, before start-up, and from inside the config lock. Every failure
// of the log is silent.
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace cv {

void app_log(std::string_view message);

template <class... Args>
void app_logf(fmt::format_string<Args...> format, Args&&... args) {
    app_log(fmt::format(format, std::forward<Args>(args)...));
}

// Set once at start-up; later calls are ignored.
void set_log_path(const std::filesystem::path& path);
std::optional<std::filesystem::path> log_path();

// ---- entry form ---------------------------------------------------------

using SystemTime = std::chrono::system_clock::time_point;
// Clock seam for tests; nullptr restores the system clock.
using LogClock = SystemTime (*)();
void set_log_clock(LogClock clock);

// "2026-03-05 07:04:09 UTC" (fraction dropped); before 1970 the placeholder
// "????-??-?? ??:??:??" without " UTC".
std::string log_timestamp(SystemTime t);
// "[" timestamp "] " message "\n".
std::string log_entry(SystemTime t, std::string_view message);

// ---- rotation -----------------------------------------------------------

// A log of this many bytes or more is rotated at start-up.
inline constexpr uintmax_t kLogRotateBytes = 1'000'001;
// folder/app.log becomes folder/app.log.old (replacing it) when it has
// reached kLogRotateBytes; a failed rename is ignored.
void rotate_log(const std::filesystem::path& folder);

// ---- panic capture ------------------------------------------------------

// The marker every crash line carries, sought at the next start.
inline constexpr std::string_view kPanicMarker = "!!! PANIC";

// "!!! PANIC: panicked at <location>" plus ":\n<message>" when there is one.
std::string panic_text(std::string_view location, std::string_view message);

// Installs the capture: a std::terminate handler (uncaught exceptions) and
// handlers for SIGSEGV, SIGABRT, SIGBUS, SIGFPE and SIGILL. Each logs the
// panic line and then lets the process die as it would have (the previous
// terminate handler runs; the signal is raised again with its default
// action). Safe to call more than once.
void install_panic_capture();

// Gives the calling thread its own alternate signal stack, so a stack
// overflow on it still reaches the capture's handler (the stack is per
// thread: one set up on the installing thread serves no other). Every thread
// the program starts calls this first; the stack is released when the
// thread ends. Safe to call more than once on one thread.
void install_thread_signal_stack();

// Logs a panic that the program survives (a job on a pool thread that threw):
// the job ends, the process goes on.
void log_panic(std::string_view location, std::string_view message);

// An unrecoverable error: logs the panic line at the caller's location and
// aborts.
[[noreturn]] void panic(std::string_view message,
                        std::source_location where = std::source_location::current());

// The last line of `file` containing kPanicMarker; none when the file cannot
// be read or is not valid UTF-8. A "\r" before "\n" is not part of a line.
std::optional<std::string> last_panic_line(const std::filesystem::path& file);

}  // namespace cv
