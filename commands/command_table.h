#pragma once
// The command table: one row per command, declared next to its feature group
// in commands/<group>_commands.cpp and collected by all_command_rows().
//
// A handler gets the call and returns its reply: a JSON value (resolve) or an
// error text (reject). Sync rows run on the dispatching thread and must not
// block; async rows run on the shared runtime and may block (they are handed
// to the elastic blocking pool). Each call is answered exactly once by the
// dispatcher with what the handler returns.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace cv::cmd {

struct Call {
    std::string name;    // the command name, as the page sent it
    std::string window;  // label of the calling window: "main" or "quick"
    Json args;           // the argument object, as the page sent it
};

using Reply = Result<Json>;
using Handler = std::function<Reply(const Call&)>;

enum class Kind { sync, async };

struct Row {
    std::string name;
    Kind kind;
    Handler run;
};

// Every group's rows, in one list (commands/table.cpp).
const std::vector<Row>& all_command_rows();

// ---- argument reading ---------------------------------------------------

std::string args_error(std::string_view command, std::string_view key, std::string_view reason);

// A required argument: missing key -> "invalid args `k` for command `c`:
// command c missing required key k"; wrong kind -> the reader's reason.
template <class T>
Result<T> arg(const Call& call, std::string_view key) {
    const Json* v = nullptr;
    if (call.args.is_object()) {
        auto it = call.args.find(key);
        if (it != call.args.end()) v = &*it;
    }
    if (!v) {
        return fail(args_error(
            call.name, key, "command " + call.name + " missing required key " + std::string(key)));
    }
    auto r = json::decode<T>(*v);
    if (!r) return fail(args_error(call.name, key, r.error()));
    return r;
}

// An optional argument: none when the key is missing or null.
template <class T>
Result<std::optional<T>> opt_arg(const Call& call, std::string_view key) {
    if (call.args.is_object()) {
        auto it = call.args.find(key);
        if (it != call.args.end() && !it->is_null()) {
            auto r = json::decode<T>(*it);
            if (!r) return fail(args_error(call.name, key, r.error()));
            return std::optional<T>(std::move(*r));
        }
    }
    return std::optional<T>{};
}

}  // namespace cv::cmd
