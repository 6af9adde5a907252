#pragma once
// One function per feature group; each lives in commands/<group>_commands.cpp.
// Add a group here and in table.cpp.
#include <vector>

#include "commands/command_table.h"

namespace cv::cmd {

std::vector<Row> modules_commands();

}  // namespace cv::cmd
