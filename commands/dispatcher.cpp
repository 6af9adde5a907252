#include "commands/dispatcher.h"

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "core/runtime.h"

namespace cv::cmd {

namespace {

// A handler that throws still answers its call once, with the exception's text.
Reply run_guarded(const Row& row, const Call& call) {
    try {
        return row.run(call);
    } catch (const std::exception& e) {
        return fail(e.what());
    } catch (...) {
        return fail("command " + call.name + " failed");
    }
}

// Queues `job` behind the calls waiting in `turns`; a worker runs them in
// order while any wait, and only one at a time.
void run_in_turn(const std::shared_ptr<Turns>& turns, std::function<void()> job) {
    {
        std::lock_guard lock(turns->mu);
        turns->waiting.push_back(std::move(job));
        if (turns->running) return;
        turns->running = true;
    }
    spawn_blocking([turns] {
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard lock(turns->mu);
                if (turns->waiting.empty()) {
                    turns->running = false;
                    return;
                }
                next = std::move(turns->waiting.front());
                turns->waiting.pop_front();
            }
            next();
        }
    });
}

void run_row(const Row& row, Call call, Respond respond) {
    if (row.kind == Kind::sync) {
        respond(run_guarded(row, call));
        return;
    }
    if (row.admit) {
        if (row.decode)
            if (auto d = row.decode(call); !d) return respond(fail(std::move(d.error())));
        call.ticket = row.admit(call);
    }
    // The task owns the call; nobody waits for it, it alone answers.
    const Row* r = &row;
    if (row.turns) {
        run_in_turn(row.turns, [r, call = std::move(call), respond = std::move(respond)]() {
            respond(run_guarded(*r, call));
        });
        return;
    }
    spawn_blocking([r, call = std::move(call), respond = std::move(respond)]() {
        respond(run_guarded(*r, call));
    });
}

void not_found(const Call& call, Respond& respond) {
    respond(fail("command " + call.name + " not found"));
}

}  // namespace

void dispatch_command(Call call, Respond respond) {
    static const auto index = [] {
        std::unordered_map<std::string_view, const Row*> m;
        for (const auto& row : all_command_rows()) m.emplace(row.name, &row);
        return m;
    }();
    auto it = index.find(call.name);
    if (it == index.end()) return not_found(call, respond);
    run_row(*it->second, std::move(call), std::move(respond));
}

void dispatch_command_in(std::span<const Row> rows, Call call, Respond respond) {
    for (const auto& row : rows)
        if (row.name == call.name) return run_row(row, std::move(call), std::move(respond));
    not_found(call, respond);
}

}  // namespace cv::cmd
