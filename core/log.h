#pragma once
// The application log: "[YYYY-MM-DD HH:MM:SS UTC] message" to standard output
// and, once start-up has set the log path, appended to app.log. Messages carry
// a feature prefix ("subs: ", "footage: "). Never log secrets (tokens, keys).
#include <filesystem>
#include <fmt/format.h>
#include <optional>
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

}  // namespace cv
