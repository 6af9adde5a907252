#pragma once
// Start-up of the main program: app_main (the process entry) and run_setup
// (the setup hook, once, on the main thread before the event loop starts).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace cv::app {

int app_main(int argc, char** argv);

// The soft limit of open files raised to the hard one: every page, stream
// and socket costs a descriptor, and the default soft 1,024 is soon held.
void raise_open_file_limit();

// True when any argument is exactly "--autostart" (the program path
// included, case-sensitive, whole argument).
bool has_autostart_option(const std::vector<std::string>& args);

// The zoom start-up applies to the main page: none when the stored value is
// within 0.001 of 1.0 after the fix (not finite counts as 1.0, else clamped
// to 0.7..1.5).
std::optional<double> startup_zoom(double stored);

// The last 50 lines of `text` ("\n" ends a line, a "\r" before it is
// dropped) joined with "\n".
std::string log_tail(const std::string& text, size_t lines = 50);

// The crash line of an earlier run and the file it came from: the current
// log first, app.log.old beside it only when the current one has none.
struct CrashLine {
    std::string line;
    std::filesystem::path file;
};
std::optional<CrashLine> find_crash_line(const std::filesystem::path& log);

// The setup hook's steps, in order; never fails towards the caller.
void run_setup();

// A later start of the program handed over to this one (main thread).
void on_second_instance();

}  // namespace cv::app
