#pragma once
// Start at log-on: one XDG autostart entry per application,
// $XDG_CONFIG_HOME/autostart/<identifier>.desktop (~/.config when the
// variable is unset or not absolute). Its presence is the whole state.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace cv::platform {

// Which application the entry starts: its reverse-domain identifier names
// the file, its product name is the entry's Name.
struct AutostartApp {
    std::string_view identifier;
    std::string_view name;
};

// None when neither XDG_CONFIG_HOME nor HOME gives a folder.
std::optional<std::filesystem::path> autostart_entry_path(std::string_view identifier);

// True when the entry exists as a readable desktop entry with an Exec line
// and is not switched off (Hidden=true, X-GNOME-Autostart-enabled=false). The command is not
// compared with the running program.
bool autostart_entry_present(std::string_view identifier);

// Writes the entry that starts `program` with "--autostart", creating the
// folder when missing. Failures answer the system error text.
Status write_autostart_entry(const AutostartApp& app, const std::filesystem::path& program);

// Removes the entry; a missing entry is not an error.
Status remove_autostart_entry(std::string_view identifier);

// The desktop-entry Exec value that runs `program` with `argument`:
// the program quoted with its special characters escaped.
std::string desktop_exec_value(std::string_view program, std::string_view argument);

// A desktop-entry string value: \, newline, tab and carriage return escaped.
std::string desktop_entry_string(std::string_view text);

}  // namespace cv::platform
