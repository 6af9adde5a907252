#pragma once
// The operations behind the downloader's state, folder and tools commands.
// Each builds the downloader state first.
#include <string>

#include "core/result.h"
#include "linkdl/tools.h"

namespace cv::linkdl {

// The whole picture: folder, tools, engine, history.
LinkStateReply linkdl_state();
// A new download folder: absolute by this platform's rules (a relative or
// blank path, or one that can't be made a folder, is "bad_path"), created,
// stored and saved.
Result<LinkStateReply> linkdl_set_dir(const std::string& path);
// Installs the tools when they are missing, else runs a forced update
// check; the state after it, or the "no_tools" error reply.
Result<LinkStateReply> linkdl_tools_update();

}  // namespace cv::linkdl
