#pragma once
// Async rows whose calls must take effect in the order they were sent (a
// rename sent right after a save, both written off the command thread):
// each call takes the next ticket on the command thread as it is admitted,
// and its handler runs once the handlers of every earlier ticket have ended.
// A handler called without a ticket (tests calling `run` directly) runs at
// once.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "commands/command_table.h"

namespace cv::cmd {

struct Turns {
    std::mutex mu;
    std::condition_variable turn_ended;
    uint64_t taken = 0;
    uint64_t ended = 0;
};

inline Row in_turn(Row r, std::shared_ptr<Turns> turns) {
    r.run = [inner = std::move(r.run), turns](const Call& call) -> Reply {
        if (call.ticket == 0) return inner(call);
        {
            std::unique_lock lock(turns->mu);
            turns->turn_ended.wait(lock, [&] { return turns->ended + 1 == call.ticket; });
        }
        // The turn passes on however the handler ends (an exception too).
        struct Pass {
            Turns& t;
            ~Pass() {
                std::lock_guard lock(t.mu);
                ++t.ended;
                t.turn_ended.notify_all();
            }
        } pass{*turns};
        return inner(call);
    };
    return admitted(std::move(r), [turns](const Call&) {
        std::lock_guard lock(turns->mu);
        return ++turns->taken;
    });
}

}  // namespace cv::cmd
