#pragma once
// Helper services that speak JSON lines: every request carries an id, every
// reply the id of its request, and lines with "ev" are events. Shared by the
// services the program keeps running (AI search, music generation).
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace cv::modules {

// Hands replies to the requests waiting for them.
class HelperReplies {
  public:
    // A waiter for request `id`, written to the service start `generation`.
    std::future<Json> expect(uint64_t id, uint64_t generation);
    void forget(uint64_t id);
    // Gives `message` to the waiter of `id`, if there still is one.
    void answer(uint64_t id, Json message);
    // That start's output ended: each of its waiters gets `reply`. Requests
    // written to a newer start are not touched.
    void end_generation(uint64_t generation, const Json& reply);
    // The same, run through the end hook when one is set (tests hold the
    // ending there to line up races).
    void service_ended(uint64_t generation, const Json& reply);
    using EndHook = std::function<void(const std::function<void()>&)>;
    void set_end_hook(EndHook hook);

  private:
    struct Waiting {
        std::shared_ptr<std::promise<Json>> reply;
        uint64_t generation = 0;
    };
    std::mutex mutex_;
    std::map<uint64_t, Waiting> entries_;
    std::mutex hook_mutex_;
    EndHook end_hook_;
};

// One output line: an object, with its event name or its request's id.
struct HelperLine {
    Json message;
    std::optional<std::string> ev;
    std::optional<uint64_t> id;
};
std::optional<HelperLine> parse_helper_line(std::string_view line);

// Reads `fd` to its end, calling `on_line` for every line (LF or CR LF;
// platform::read_lines), then closes it.
void read_helper_lines(int fd, const std::function<void(std::string_view)>& on_line);

}  // namespace cv::modules
