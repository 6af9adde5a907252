#pragma once
// Argument records that several groups share; a group's own records live in
// its commands/<group>_commands.cpp.
#include <string>

#include "commands/command_table.h"

namespace cv::cmd {

using PathArgs = One<"path", std::string>;  // {"path": text}
using EnabledArgs = One<"enabled", bool>;   // {"enabled": bool}
using IdArgs = One<"id", std::string>;      // {"id": text}

}  // namespace cv::cmd
