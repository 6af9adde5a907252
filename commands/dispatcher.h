#pragma once
// The dispatcher: the one entry of every command call from the pages.
//
// dispatch_command finds the row by exact name (byte for byte, case counts),
// answers the few commands it serves itself, runs a sync row at once on the
// calling thread and hands an async row to the shared runtime. Every call is
// answered exactly once through `respond`: with the handler's value, its
// error text unchanged, or "command <name> not found".
//
// Called from the page server's command thread, one call after another; the
// dispatcher takes no lock of its own.
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>

#include "commands/command_table.h"

namespace cv::cmd {

using Respond = std::function<void(Result<Json>)>;

void dispatch_command(Call call, Respond respond);

// The same over a given table (tests, tools).
void dispatch_command_in(std::span<const Row> rows, Call call, Respond respond);

// ---- globals the dispatcher's own commands touch --------------------------

// Set by start-up when the program was started with --autostart; answered by
// `launched_by_autostart`.
std::atomic<bool>& autostart_launch_flag();
// Set by `audio_find_stop`; a new sound search clears it when it starts and
// polls it between files.
std::atomic<bool>& audio_find_stop_flag();
// Incremented by `browser_login_cancel` and by each start of a browser
// log-in; a waiting log-in ends with "cancel" once the counter moved past
// the value its own increment gave.
std::atomic<uint64_t>& browser_login_cancel_count();

}  // namespace cv::cmd
