#pragma once
// The command table: one row per command, declared next to its feature group
// in commands/<group>_commands.cpp and collected by all_command_rows().
//
// A row names its command, its kind and its handler. A command with
// arguments declares them as a plain record with `json_record` (core/json.h)
// and its handler takes the decoded record:
//
//     struct OpenFolderArgs { std::string path; };
//     inline auto json_record(OpenFolderArgs*) {
//         return json::record<OpenFolderArgs>(
//             "OpenFolderArgs", json::field("path", &OpenFolderArgs::path, json::required));
//     }
//     row<OpenFolderArgs>("open_folder", Kind::sync,
//                         [](const OpenFolderArgs& a) { return open_folder(a.path); });
//
// A command of one key can skip the record: One<"path", std::string> (below).
//
// A handler takes (const Args&, const Call&) or (const Args&); a row without
// arguments takes (const Call&) or nothing. It may return a Reply, a Json, a
// Status (null or its error), a Result<T>, void (null), a number (not finite
// goes out as null) or any value the codec writes (records, texts, lists,
// optionals: none is null).
//
// Sync rows run on the dispatching thread and must not block: they do no
// file or network work beyond the program's own small state files, so one
// slow disk, pipe or peer never holds every other command. Async rows run on
// the shared runtime and may block (they are handed to the elastic blocking
// pool). Each call is answered exactly once by the dispatcher with what the
// handler returns.
#include <concepts>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/json_writer.h"

namespace cv::cmd {

struct Call {
    std::string name;     // the command name, as the page sent it
    std::string window;   // label of the calling window: "main" or "quick"
    Json args;            // the argument object, as the page sent it
    uint64_t ticket = 0;  // what the row's `admit` answered for this call (else 0)
};

using Reply = Result<Json>;
using Handler = std::function<Reply(const Call&)>;

enum class Kind { sync, async };

// The calls of the rows that share one (commands/in_turn.h), waiting in the
// order they were dispatched; one worker at a time runs them.
struct Turns {
    std::mutex mu;
    std::deque<std::function<void()>> waiting;
    bool running = false;
};

struct Row {
    std::string name;
    Kind kind;
    Handler run;
    // The argument decoding alone, without the handler (rows with
    // arguments; none for rows without): what `run` answers before any work.
    std::function<Status(const Call&)> decode = {};
    // An async row whose calls keep their place among the sync ones (a drag's
    // preparation before its confirmation): runs on the dispatching thread,
    // in call order, once the arguments decode, before the handler is handed
    // on. Memory work only, never blocking; its value reaches the handler as
    // Call::ticket.
    std::function<uint64_t(const Call&)> admit = {};
    // An async row whose calls run one after another, in call order, with
    // those of every row that shares it (commands/in_turn.h).
    std::shared_ptr<Turns> turns = {};
};

// `r` with its `admit`.
inline Row admitted(Row r, std::function<uint64_t(const Call&)> admit) {
    r.admit = std::move(admit);
    return r;
}

// Every group's rows, in one list (commands/table.cpp).
const std::vector<Row>& all_command_rows();

// ---- arguments --------------------------------------------------------------

// "invalid args `<key>` for command `<command>`: <reason>"
std::string args_error(std::string_view command, std::string_view key, std::string_view reason);

// Reads the call's arguments into their record, field by field in the order
// the record lists them; the first missing or mistyped key is the answer:
//   a required key missing -> "invalid args `k` for command `c`: command c
//                             missing required key k"
//   a value of the wrong kind -> args_error(c, k, the codec's reason)
// std::optional fields are none when missing or null; a field with a value
// when missing takes it. Arguments that are not an object have no keys.
// Unknown keys are skipped; a repeated key counts with its last value.
template <json::IsRecord Args>
Result<Args> decode_args(const Call& call) {
    Args out{};
    std::string err;
    auto read = [&](const auto& f) {
        using M = std::remove_cvref_t<decltype(out.*(f.member))>;
        const Json* v = nullptr;
        if (call.args.is_object()) {
            auto it = call.args.find(f.key);
            if (it != call.args.end()) v = &*it;
        }
        if (!v) {
            if (f.is_required && !json::IsOptional<M>::value) {
                err = args_error(
                    call.name, f.key,
                    "command " + call.name + " missing required key " + std::string(f.key));
                return false;
            }
            out.*(f.member) = f.when_missing;
            return true;
        }
        auto r = json::decode<M>(*v);
        if (!r) {
            err = args_error(call.name, f.key, r.error());
            return false;
        }
        out.*(f.member) = std::move(*r);
        return true;
    };
    std::apply([&](const auto&... f) { (read(f) && ...); }, json::record_def<Args>().fields);
    if (!err.empty()) return fail(std::move(err));
    return out;
}

// A command with one argument needs no record of its own:
// row<One<"path", std::string>>(..., [](const auto& a) { return f(a.value); })
// reads the required key "path" (an optional T: none when missing or null).
template <size_t N>
struct Key {
    char text[N];
    constexpr Key(const char (&s)[N]) {  // NOLINT: a literal becomes a key
        for (size_t i = 0; i < N; ++i) text[i] = s[i];
    }
    constexpr std::string_view view() const { return {text, N - 1}; }
};
template <Key K, class T>
struct One {
    T value{};
};
template <Key K, class T>
auto json_record(One<K, T>*) {
    using namespace json;
    return record<One<K, T>>(K.view(), field(K.view(), &One<K, T>::value, required));
}

// ---- replies ------------------------------------------------------------------

// A number for a reply: a value that is not finite goes out as null.
Json reply_number(double value);
Json reply_number(float value);

namespace detail {

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

template <class T>
Reply to_reply(T&& value) {
    using V = std::remove_cvref_t<T>;
    if constexpr (std::same_as<V, Reply>) {
        return std::forward<T>(value);
    } else if constexpr (std::same_as<V, Status>) {
        if (!value) return fail(std::move(value.error()));
        return Json(nullptr);
    } else if constexpr (IsResult<V>::value) {
        if (!value) return fail(std::move(value.error()));
        return to_reply(std::move(*value));
    } else if constexpr (std::same_as<V, Json>) {
        return std::forward<T>(value);
    } else if constexpr (std::floating_point<V>) {
        return reply_number(value);
    } else if constexpr (std::convertible_to<T, std::string_view>) {
        return Json(std::string(std::string_view(value)));
    } else if constexpr (json::IsSequence<V>::value || json::IsStringMap<V>::value) {
        // Lists can be long (a library's rows): written straight to text,
        // with no tree of them besides.
        return json::written(value);
    } else {
        return json::to_json(value);
    }
}

// Runs a handler and turns what it returns into a reply.
template <class Fn, class... A>
Reply run_handler(const Fn& fn, A&&... a) {
    if constexpr (std::is_void_v<std::invoke_result_t<const Fn&, A...>>) {
        fn(std::forward<A>(a)...);
        return Json(nullptr);
    } else {
        return to_reply(fn(std::forward<A>(a)...));
    }
}

}  // namespace detail

// What a result holds, as `write` answers it, or its error unchanged:
// reply_with(linkdl_retry(id), link_item_to_json).
template <class T, class Write>
Reply reply_with(Result<T> result, const Write& write) {
    if (!result) return fail(std::move(result.error()));
    return detail::to_reply(write(*result));
}

// ---- rows -------------------------------------------------------------------

// A command with arguments: they are decoded into Args before fn runs; a
// decoding error is the answer and fn does not run.
template <json::IsRecord Args, class Fn>
requires(std::invocable<const Fn&, const Args&, const Call&> ||
         std::invocable<const Fn&, const Args&>) Row row(std::string name, Kind kind, Fn fn) {
    return Row{std::move(name), kind,
               [fn = std::move(fn)](const Call& call) -> Reply {
                   auto args = decode_args<Args>(call);
                   if (!args) return fail(std::move(args.error()));
                   if constexpr (std::invocable<const Fn&, const Args&, const Call&>)
                       return detail::run_handler(fn, std::as_const(*args), call);
                   else
                       return detail::run_handler(fn, std::as_const(*args));
               },
               [](const Call& call) -> Status {
                   auto args = decode_args<Args>(call);
                   if (!args) return fail(std::move(args.error()));
                   return {};
               }};
}

// A command without arguments: whatever the page sent is ignored.
template <class Fn>
requires(std::invocable<const Fn&, const Call&> || std::invocable<const Fn&>) Row
    row(std::string name, Kind kind, Fn fn) {
    return Row{std::move(name), kind, [fn = std::move(fn)](const Call& call) -> Reply {
                   if constexpr (std::invocable<const Fn&, const Call&>)
                       return detail::run_handler(fn, call);
                   else
                       return detail::run_handler(fn);
               }};
}

}  // namespace cv::cmd
