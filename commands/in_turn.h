#pragma once
// Async rows whose calls must take effect in the order they were sent (a
// rename sent right after a save, both written off the command thread):
// rows that share one Turns queue their calls there as they are dispatched,
// and one worker at a time runs them in that order. A call waiting for its
// turn holds no thread, so a burst of them never takes the shared pool from
// every other row. A handler called directly (tests calling `run`) runs at
// once.
#include <memory>

#include "commands/command_table.h"

namespace cv::cmd {

inline Row in_turn(Row r, std::shared_ptr<Turns> turns) {
    r.turns = std::move(turns);
    return r;
}

}  // namespace cv::cmd
