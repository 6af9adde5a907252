#pragma once
// Argument records that several groups share; a group's own records live in
// its commands/<group>_commands.cpp.
#include <optional>
#include <string>
#include <vector>

#include "commands/command_table.h"

namespace cv::cmd {

using PathArgs = One<"path", std::string>;                       // {"path": text}
using OptPathArgs = One<"path", std::optional<std::string>>;     // {"path"?: text}
using PathsArgs = One<"paths", std::vector<std::string>>;        // {"paths": [text]}
using EnabledArgs = One<"enabled", bool>;                        // {"enabled": bool}
using OnArgs = One<"on", bool>;                                  // {"on": bool}
using IdArgs = One<"id", std::string>;                           // {"id": text}
using IdsArgs = One<"ids", std::vector<std::string>>;            // {"ids": [text]}
using DataArgs = One<"data", std::string>;                       // {"data": text}
using NameArgs = One<"name", std::string>;                       // {"name": text}
using UrlArgs = One<"url", std::string>;                         // {"url": text}
using KeyArgs = One<"key", std::string>;                         // {"key": text}
using LangArgs = One<"lang", std::string>;                       // {"lang": text}
using EmailArgs = One<"email", std::string>;                     // {"email": text}
using FolderArgs = One<"folder", std::string>;                   // {"folder": text}
using SectionArgs = One<"section", std::optional<std::string>>;  // {"section"?: text}

}  // namespace cv::cmd
