#pragma once
// Places what the program needs inside DaVinci Resolve at every start (the
// bridge, its autostart hook and Fusion config, the Workflow Integration
// plug-in files), removes what older versions left, then keeps Resolve's
// start-up plug-in list in line with the user's choice every 20 seconds.
// The plug-in's files are those of resolve/plugin_files.h.
#include "core/json.h"

namespace cv::resolve {

// Thread body started once by the setup hook; never returns.
[[noreturn]] void install_bridge();

// The start steps, run once per process (install_bridge's first half).
void install_bridge_once();
// One upkeep pass of Resolve's plug-in list.
void plugin_list_upkeep_pass();

struct WiAutoconnectState {
    bool available = false;
    bool on = false;
};
inline auto json_record(WiAutoconnectState*) {
    using namespace json;
    using W = WiAutoconnectState;
    return record<W>("WiAutoconnectState", field("available", &W::available), field("on", &W::on));
}
WiAutoconnectState wi_autoconnect_state();

}  // namespace cv::resolve
