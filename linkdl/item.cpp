#include "linkdl/item.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>

namespace cv::linkdl {

bool is_finished_state(std::string_view state) {
    return state == "done" || state == "error" || state == "canceled";
}

Json link_item_to_json(const LdItem& item) {
    return json::to_json(item);
}

std::string make_link_item_id(uint64_t unix_ms, uint32_t counter) {
    return fmt::format("{:x}{:03x}", unix_ms, counter % 4096);
}

std::string new_link_item_id() {
    static std::atomic<uint32_t> counter{0};
    uint32_t n = counter.fetch_add(1) + 1;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return make_link_item_id(ms > 0 ? static_cast<uint64_t>(ms) : 0, n);
}

LdItem reset_link_item(LdItem item) {
    item.state = "queued";
    item.stage = std::string(kStageQueued);
    item.err.clear();
    item.err_text.clear();
    item.why.clear();
    item.pct = item.speed = item.eta = 0;
    item.got = item.total = item.done_at = 0;
    return item;
}

namespace {

struct HistoryHead {
    std::string dir;
    uint64_t upd = 0;
};

inline auto json_record(HistoryHead*) {
    using namespace cv::json;
    return record<HistoryHead>("LinkHistory", ArrayForm::refused, field("dir", &HistoryHead::dir),
                               field("upd", &HistoryHead::upd));
}

}  // namespace

Result<HistoryRead> read_link_history(std::string_view bytes) {
    auto value = json::parse(bytes);
    if (!value) return fail(std::move(value.error()));
    HistoryRead out;
    const Json* items = nullptr;
    if (value->is_object()) {
        auto head = json::decode<HistoryHead>(*value);
        if (!head) return fail(std::move(head.error()));
        if (json::detail::has_duplicate(*value, "items"))
            return fail(json::duplicate_field("items"));
        out.history.dir = std::move(head->dir);
        out.history.upd = head->upd;
        if (auto it = value->find("items"); it != value->end()) items = &*it;
    } else if (value->is_array()) {
        if (value->size() > 3) return fail("invalid length, expected fewer elements in array");
        Json head = Json::object();
        if (value->size() > 0) head["dir"] = (*value)[0];
        if (value->size() > 1) head["upd"] = (*value)[1];
        auto h = json::decode<HistoryHead>(head);
        if (!h) return fail(std::move(h.error()));
        out.history.dir = std::move(h->dir);
        out.history.upd = h->upd;
        if (value->size() > 2) items = &(*value)[2];
    } else {
        return fail(json::invalid_type(*value, "struct LinkHistory"));
    }
    if (items) {
        if (!items->is_array()) return fail(json::invalid_type(*items, "a sequence"));
        out.history.items.reserve(items->size());
        for (const auto& e : *items) {
            auto item = e.is_null() ? Result<LdItem>(fail("null item")) : json::decode<LdItem>(e);
            if (item)
                out.history.items.push_back(std::move(*item));
            else
                ++out.skipped;
        }
    }
    return out;
}

std::string write_link_history(const LinkHistory& history) {
    Json o = Json::object();
    o["dir"] = history.dir;
    o["upd"] = history.upd;
    Json items = Json::array();
    for (const auto& item : history.items) items.push_back(link_item_to_json(item));
    o["items"] = std::move(items);
    return json::dump(o);
}

}  // namespace cv::linkdl
