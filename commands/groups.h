#pragma once
// One function per feature group; each lives in commands/<group>_commands.cpp.
// Add a group here and in table.cpp.
#include <vector>

#include "commands/command_table.h"

namespace cv::cmd {

std::vector<Row> resolve_commands();
std::vector<Row> modules_commands();
std::vector<Row> settings_commands();   // settings_commands.cpp
std::vector<Row> desktop_commands();    // desktop_commands.cpp
std::vector<Row> lib_store_commands();  // lib_store_commands.cpp
std::vector<Row> account_commands();    // account_commands.cpp
std::vector<Row> telemetry_commands();  // telemetry_commands.cpp
std::vector<Row> window_commands();     // window_commands.cpp: windows, dialogs, dock settings
std::vector<Row> hotkey_commands();     // hotkey_commands.cpp: the global shortcuts
std::vector<Row> app_commands();        // app_commands.cpp: the program's own small commands
std::vector<Row> footage_commands();    // footage_commands.cpp: the footage library
std::vector<Row> previews_commands();   // previews_commands.cpp: footage previews
std::vector<Row> linkdl_commands();     // linkdl_commands.cpp: the link downloader
std::vector<Row> fonts_commands();      // fonts_commands.cpp: catalogue, installs, system fonts
std::vector<Row> color_commands();      // color_commands.cpp: the colour tools
std::vector<Row> sfx_commands();        // sfx_commands.cpp: the sound library
std::vector<Row> subs_commands();       // subs_commands.cpp: subtitle projects and their jobs
std::vector<Row> effects_commands();    // effects_commands.cpp: effects, presets and plug-ins
std::vector<Row> emoji_commands();      // emoji_commands.cpp: emoji and animation rendering
std::vector<Row> update_commands();     // update_commands.cpp: the program's own updates
std::vector<Row> music_commands();      // music_commands.cpp: music jobs and fragment cuts
std::vector<Row> cloud_commands();      // cloud_commands.cpp: the cloud library
std::vector<Row> aisearch_commands();   // aisearch_commands.cpp: the sound library's AI search
std::vector<Row> inbox_commands();   // inbox_commands.cpp: footage inbox, clipboard pictures, stock
std::vector<Row> cutout_commands();  // cutout_commands.cpp: the background cut-out
std::vector<Row> people_commands();  // people_commands.cpp: community and presenter clips

// Effects on clips, the clip console, render watch and notifications.
std::vector<Row> resolve_effects_commands();

}  // namespace cv::cmd
