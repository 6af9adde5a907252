#include "modules/helper_replies.h"

#include <unistd.h>

#include <vector>

#include "platform/line_child.h"

namespace cv::modules {

namespace {

void deliver(const std::shared_ptr<std::promise<Json>>& reply, Json value) {
    try {
        reply->set_value(std::move(value));
    } catch (const std::future_error&) {
    }
}

}  // namespace

std::future<Json> HelperReplies::expect(uint64_t id, uint64_t generation) {
    auto reply = std::make_shared<std::promise<Json>>();
    auto future = reply->get_future();
    std::lock_guard lock(mutex_);
    entries_[id] = Waiting{std::move(reply), generation};
    return future;
}

void HelperReplies::forget(uint64_t id) {
    std::lock_guard lock(mutex_);
    entries_.erase(id);
}

void HelperReplies::answer(uint64_t id, Json message) {
    std::shared_ptr<std::promise<Json>> reply;
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(id);
        if (it == entries_.end()) return;
        reply = std::move(it->second.reply);
        entries_.erase(it);
    }
    deliver(reply, std::move(message));
}

void HelperReplies::end_generation(uint64_t generation, const Json& reply) {
    std::vector<std::shared_ptr<std::promise<Json>>> drained;
    {
        std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (it->second.generation == generation) {
                drained.push_back(std::move(it->second.reply));
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& waiter : drained) deliver(waiter, reply);
}

void HelperReplies::service_ended(uint64_t generation, const Json& reply) {
    EndHook hook;
    {
        std::lock_guard lock(hook_mutex_);
        hook = end_hook_;
    }
    auto drain = [this, generation, reply] { end_generation(generation, reply); };
    if (hook)
        hook(drain);
    else
        drain();
}

void HelperReplies::set_end_hook(EndHook hook) {
    std::lock_guard lock(hook_mutex_);
    end_hook_ = std::move(hook);
}

std::optional<HelperLine> parse_helper_line(std::string_view line) {
    auto parsed = json::parse(line);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    HelperLine out{std::move(*parsed), std::nullopt, std::nullopt};
    auto ev = out.message.find("ev");
    if (ev != out.message.end() && ev->is_string()) out.ev = ev->get<std::string>();
    auto id = out.message.find("id");
    if (id != out.message.end() && id->is_number_unsigned()) out.id = id->get<uint64_t>();
    return out;
}

void read_helper_lines(int fd, const std::function<void(std::string_view)>& on_line) {
    (void)platform::read_lines(fd, {}, [&](std::string_view line) {
        on_line(line);
        return true;
    });
    ::close(fd);
}

}  // namespace cv::modules
