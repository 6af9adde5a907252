#pragma once
// The Lua scripts the program carries and writes into Resolve's folders
// (sources in resolve/scripts/, embedded at build time).
#include <string_view>

namespace cv::resolve {

std::string_view bridge_lua();     // the resident bridge
std::string_view autostart_lua();  // run by Resolve at start and by the kick
std::string_view kick_lua();       // run by fuscript from outside
std::string_view corvanta_fu();    // Fusion config that runs the autostart script

}  // namespace cv::resolve
