// The footage inbox, clipboard pictures, screen clipping and stock footage.
// All but clip_image run as tasks; their work blocks on the disk, Resolve or
// the network.
#include "commands/args.h"
#include "commands/groups.h"
#include "footage/item.h"
#include "inbox/clip.h"
#include "inbox/ops.h"
#include "inbox/stock.h"
#include "previews/stock.h"
#include "webview/window.h"

namespace cv::cmd {

namespace {

using PassArgs = One<"pass", std::optional<bool>>;
using RouteArgs = One<"route", NameText>;

struct SourceArgs {
    NameText kind;
    bool on = false;
};
inline auto json_record(SourceArgs*) {
    using namespace json;
    return record<SourceArgs>("SourceArgs", field("kind", &SourceArgs::kind, required),
                              field("on", &SourceArgs::on, required));
}

struct OrderArgs {
    NameText project;
    PathText path;
};
inline auto json_record(OrderArgs*) {
    using namespace json;
    return record<OrderArgs>("OrderArgs", field("project", &OrderArgs::project, required),
                             field("path", &OrderArgs::path, required));
}

struct SearchArgs {
    MessageText q;
    uint32_t page = 0;
    NameText order;
};
inline auto json_record(SearchArgs*) {
    using namespace json;
    return record<SearchArgs>("SearchArgs", field("q", &SearchArgs::q, required),
                              field("page", &SearchArgs::page, required),
                              field("order", &SearchArgs::order, required));
}

struct StockClipArgs {
    NameText id;
    UrlText url;
};
inline auto json_record(StockClipArgs*) {
    using namespace json;
    return record<StockClipArgs>("StockClipArgs", field("id", &StockClipArgs::id, required),
                                 field("url", &StockClipArgs::url, required));
}

struct StockDlArgs {
    NameText id;
    UrlText url;
    NameText name;
    uint64_t size = 0;
};
inline auto json_record(StockDlArgs*) {
    using namespace json;
    return record<StockDlArgs>("StockDlArgs", field("id", &StockDlArgs::id, required),
                               field("url", &StockDlArgs::url, required),
                               field("name", &StockDlArgs::name, required),
                               field("size", &StockDlArgs::size, required));
}

Result<std::string> snip_capture() {
    uint64_t baseline = inbox::current_clipboard_sig();
    const bool has_main = webview::window_exists("main");
    if (has_main) webview::hide_window("main");
    auto r = inbox::snip_wait(baseline);
    // Shown again whatever the outcome, raised and focused.
    if (has_main) webview::show_window("main");
    return r;
}

Reply stock_prep(const StockClipArgs& a) {
    if (!inbox::is_stock_id(a.id) || !inbox::is_stock_url(a.url))
        return fail(std::string("bad_url"));
    return reply_with(previews::prepare_stock_preview(a.id, a.url), footage::footage_item_to_json);
}

}  // namespace

std::vector<Row> inbox_commands() {
    using namespace inbox;
    return {
        row<PassArgs>("footage_inbox_state", Kind::async,
                      [](const PassArgs& a) { return footage_inbox_state(a.value); }),
        row<SourceArgs>("footage_inbox_source", Kind::async,
                        [](const SourceArgs& a) { return inbox_set_source(a.kind, a.on); }),
        row<OnArgs>("footage_inbox_clip", Kind::async,
                    [](const OnArgs& a) { inbox_set_clip(a.value); }),
        row<PathArgs>("footage_inbox_add_dir", Kind::async,
                      [](const PathArgs& a) { return inbox_add_dir(a.value); }),
        row<PathArgs>("footage_inbox_rm_dir", Kind::async,
                      [](const PathArgs& a) { inbox_rm_dir(a.value); }),
        row<OrderArgs>("footage_inbox_order", Kind::async,
                       [](const OrderArgs& a) { return inbox_set_order(a.project, a.path); }),
        row<IdsArgs>("footage_inbox_hide", Kind::async,
                     [](const IdsArgs& a) { inbox_hide(a.value); }),
        row<IdsArgs>("footage_inbox_unhide", Kind::async,
                     [](const IdsArgs& a) { inbox_unhide(a.value); }),
        row<PathsArgs>("footage_inbox_drop", Kind::async,
                       [](const PathsArgs& a) { return inbox_drop(a.value); }),
        row<IdArgs>("footage_inbox_copy", Kind::async,
                    [](const IdArgs& a) { return inbox_copy(a.value); }),
        row("clip_image", Kind::async, [] { return clip_image(); }),
        row("snip_capture", Kind::async, [] { return snip_capture(); }),
        row<SearchArgs>(
            "footage_stock_search", Kind::async,
            [](const SearchArgs& a) { return footage_stock_search(a.q, a.page, a.order); }),
        row<StockClipArgs>("footage_stock_prep", Kind::async, &stock_prep),
        row<StockDlArgs>(
            "footage_stock_dl", Kind::async,
            [](const StockDlArgs& a) { return footage_stock_dl(a.id, a.url, a.name, a.size); }),
        row<RouteArgs>("footage_set_stock_route", Kind::async,
                       [](const RouteArgs& a) { return footage_set_stock_route(a.value); }),
    };
}

}  // namespace cv::cmd
