#include "modules/helper_replies.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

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
    std::string pending;
    char buffer[8192];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<size_t>(n));
        size_t start = 0;
        while (true) {
            size_t nl = pending.find('\n', start);
            if (nl == std::string::npos) break;
            std::string_view line(pending.data() + start, nl - start);
            start = nl + 1;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            on_line(line);
        }
        pending.erase(0, start);
    }
    ::close(fd);
}

}  // namespace cv::modules
