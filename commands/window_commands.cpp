// The page module's window calls: "__window" {op, label}. The windows live on
// the main thread's event loop; the call is an async row, so it waits for the
// loop on the blocking pool and never on the command thread, which the loop
// may itself be waiting on.
#include <chrono>
#include <future>
#include <memory>

#include "commands/groups.h"
#include "webview/app_loop.h"
#include "webview/window.h"

namespace cv::cmd {

namespace {

// How long a call waits for a loop that has stopped turning (the program is
// ending) before it gives up.
constexpr auto kLoopAnswer = std::chrono::seconds(30);

// {op, label}; no label: the calling window.
struct WindowCallArgs {
    std::string op;
    std::optional<std::string> label;
};
auto json_record(WindowCallArgs*) {
    using namespace json;
    return record<WindowCallArgs>("WindowCallArgs", field("op", &WindowCallArgs::op, required),
                                  field("label", &WindowCallArgs::label));
}

// On the main thread.
Reply window_op(const std::string& op, const std::string& label) {
    if (!webview::window_exists(label)) return fail("window " + label + " not found");
    if (op == "show" || op == "focus") {
        webview::show_window(label);
        return Json(nullptr);
    }
    if (op == "hide") {
        webview::hide_window(label);
        return Json(nullptr);
    }
    if (op == "is_visible") return Json(webview::window_visible(label));
    // The page answers these itself (its own size, position and screen).
    return fail("window call " + op + " is not available");
}

Reply on_main_loop(std::function<Reply()> job) {
    auto done = std::make_shared<std::promise<Reply>>();
    auto answer = done->get_future();
    webview::post_to_main([done, job = std::move(job)] { done->set_value(job()); });
    if (answer.wait_for(kLoopAnswer) != std::future_status::ready)
        return fail("window call: the window loop does not answer");
    try {
        return answer.get();
    } catch (const std::future_error&) {  // the loop dropped the call at exit
        return fail("window call: the window loop has ended");
    }
}

}  // namespace

std::vector<Row> window_commands() {
    return {
        row<WindowCallArgs>("__window", Kind::async,
                            [](const WindowCallArgs& a, const Call& c) {
                                return on_main_loop(
                                    [op = a.op, label = a.label.value_or(c.window)] {
                                        return window_op(op, label);
                                    });
                            }),
    };
}

}  // namespace cv::cmd
