#pragma once
// Argument records that several groups share; a group's own records live in
// its commands/<group>_commands.cpp.
#include <optional>
#include <string>
#include <vector>

#include "commands/command_table.h"
#include "core/bounded.h"

namespace cv::cmd {

using PathArgs = One<"path", PathText>;                       // {"path": text}
using OptPathArgs = One<"path", std::optional<PathText>>;     // {"path"?: text}
using PathsArgs = One<"paths", PathList>;                     // {"paths": [text]}
using EnabledArgs = One<"enabled", bool>;                     // {"enabled": bool}
using OnArgs = One<"on", bool>;                               // {"on": bool}
using IdArgs = One<"id", NameText>;                           // {"id": text}
using IdsArgs = One<"ids", NameList>;                         // {"ids": [text]}
using DataArgs = One<"data", PictureData>;                    // {"data": text}
using NameArgs = One<"name", NameText>;                       // {"name": text}
using UrlArgs = One<"url", UrlText>;                          // {"url": text}
using KeyArgs = One<"key", NameText>;                         // {"key": text}
using LangArgs = One<"lang", NameText>;                       // {"lang": text}
using EmailArgs = One<"email", NameText>;                     // {"email": text}
using FolderArgs = One<"folder", PathText>;                   // {"folder": text}
using SectionArgs = One<"section", std::optional<NameText>>;  // {"section"?: text}

}  // namespace cv::cmd
