#pragma once
// A row that sets one switch of the config: {"enabled": bool}, answers null
// (or why the change was not kept).
#include <string>
#include <utility>

#include "commands/args.h"
#include "core/config.h"

namespace cv::cmd {

inline Row config_switch_row(std::string name, bool Config::*flag) {
    return row<EnabledArgs>(std::move(name), Kind::sync, [flag](const EnabledArgs& a) {
        return update_config([&](Config& c) { c.*flag = a.value; });
    });
}

}  // namespace cv::cmd
