#pragma once
// The task commands the Lua bridge serves: the rows of its TASKS table
// (resolve/scripts/bridge/tasks.lua and placement.lua). The task runner
// refuses any other name; a test runs the bridge and compares both lists.
#include <algorithm>
#include <array>
#include <string_view>

namespace cv::resolve {

inline constexpr std::array<std::string_view, 13> kBridgeTasks = {
    "ping",         "fonts",       "frame",        "timeline",    "subs_place",
    "subs_sync",    "subs_titles", "subs_replace", "subs_remove", "audio_place",
    "audio_remove", "page",        "save"};

constexpr bool is_bridge_task(std::string_view name) {
    return std::ranges::find(kBridgeTasks, name) != kBridgeTasks.end();
}

}  // namespace cv::resolve
