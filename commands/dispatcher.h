#pragma once
// The dispatcher: the one entry of every command call from the pages.
//
// dispatch_command finds the row by exact name (byte for byte, case counts),
// runs a sync row at once on the calling thread and hands an async row to the
// shared runtime (after its `admit`, on the calling thread, when it has one). Every call is
// answered exactly once through `respond`: with the handler's value, its error text unchanged, or
// "command <name> not found".
//
// Called from the page server's command thread, one call after another; the
// dispatcher takes no lock of its own.
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "commands/command_table.h"

namespace cv::cmd {

using Respond = std::function<void(Result<Json>)>;

void dispatch_command(Call call, Respond respond);

// The same over a given table (tests, tools).
void dispatch_command_in(std::span<const Row> rows, Call call, Respond respond);

}  // namespace cv::cmd
