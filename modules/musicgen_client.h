#pragma once
// The program's side of the local music generation service: a long-lived
// Python child that runs cvgen_serve.py and speaks JSON lines on its
// standard streams. Started by the first request, kept between requests,
// stopped only by stop_musicgen_service.
//
// Locks: the slot lock (start, write, stop) and the waiting-table lock
// (register, route, drain). Only the slot lock is ever held while the
// waiting-table lock is taken.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/json.h"
#include "modules/manifest.h"

namespace cv::modules {

struct MusicgenPaths {
    fs::path python;
    fs::path script;
    fs::path ace_root;
    fs::path packages;  // the tier's unpacked packages; empty in a developer's set-up
};

// The service's files, none while they are not installed.
std::optional<MusicgenPaths> musicgen_paths();

// A request without arguments: {"cmd": ...}.
struct ServiceCommand {
    std::string cmd;
};
inline auto json_record(ServiceCommand*) {
    using namespace json;
    return record<ServiceCommand>("ServiceCommand", field("cmd", &ServiceCommand::cmd));
}

// What every reply of the service carries besides its own keys.
struct ServiceAnswer {
    bool ok = false;
    std::optional<std::string> error;
};
inline auto json_record(ServiceAnswer*) {
    using namespace json;
    return record<ServiceAnswer>("ServiceAnswer", ArrayForm::refused,
                                 field("ok", &ServiceAnswer::ok),
                                 field("error", &ServiceAnswer::error));
}

// Sends one request (an object with "cmd" first; "id" is appended) and waits
// at most `timeout_secs` for its reply. Blocking: call from the blocking pool.
// Errors: "not_installed", "musicgen: <system text>", "stdin", "stdout",
// "musicgen", "timeout", "exited", "error", or the service's own "error".
Result<Json> musicgen_request(Json request, uint64_t timeout_secs);

// Ends the running service, if any, and waits until it has ended.
void stop_musicgen_service();

// Test seam: wraps a reader's last step, failing the requests written to the
// service that ended ("exited"); the hook gets that step and must run it.
// nullptr restores the plain step.
void set_musicgen_reader_end_hook(std::function<void(const std::function<void()>& drain)> hook);

// The service script carried in the program.
std::string_view musicgen_script();

// Where the installed layout unpacks the tier's Python packages, under the
// root; the service runs the system's python3 with them on its path.
fs::path musicgen_packages_in(const fs::path& generation_root);

}  // namespace cv::modules
