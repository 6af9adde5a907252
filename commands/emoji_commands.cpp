// Commands of emoji and animation rendering. The async rows block on the
// web service and the engines, so they run on the blocking pool.
#include "commands/args.h"
#include "commands/groups.h"
#include "emoji/anim.h"
#include "emoji/engine.h"
#include "emoji/render.h"
#include "emoji/web.h"

namespace cv::cmd {

namespace {

struct PackArgs {
    NameText name;
    std::optional<bool> fresh;
};
auto json_record(PackArgs*) {
    using namespace json;
    return record<PackArgs>("PackArgs", field("name", &PackArgs::name, required),
                            field("fresh", &PackArgs::fresh));
}

struct ItemArgs {
    NameText pack, id;
};
auto json_record(ItemArgs*) {
    using namespace json;
    return record<ItemArgs>("ItemArgs", field("pack", &ItemArgs::pack, required),
                            field("id", &ItemArgs::id, required));
}

struct FileArgs {
    NameText pack, id, kind;
};
auto json_record(FileArgs*) {
    using namespace json;
    return record<FileArgs>("FileArgs", field("pack", &FileArgs::pack, required),
                            field("id", &FileArgs::id, required),
                            field("kind", &FileArgs::kind, required));
}

using SigArgs = One<"sig", NameText>;

}  // namespace

std::vector<Row> emoji_commands() {
    using namespace emoji;
    return {
        row("emoji_state", Kind::sync, [] { return emoji_state(); }),
        row("emoji_catalog", Kind::async, [] { return emoji_catalog(); }),
        row<PackArgs>(
            "emoji_pack", Kind::async,
            [](const PackArgs& a) { return emoji_pack(a.name, a.fresh.value_or(false)); }),
        row<ItemArgs>("emoji_tgs", Kind::async,
                      [](const ItemArgs& a) { return emoji_tgs(a.pack, a.id); }),
        row<FileArgs>("emoji_file", Kind::async,
                      [](const FileArgs& a) { return emoji_file(a.pack, a.id, a.kind); }),
        row<RenderArgs>("emoji_render", Kind::async,
                        [](const RenderArgs& a) { return render_emoji(a); }),
        row("anim_state", Kind::sync, [] { return anim_state(); }),
        row<AnimCachedArgs>("anim_cached", Kind::sync,
                            [](const AnimCachedArgs& a) { return anim_cached(a); }),
        row<AnimBeginArgs>("anim_begin", Kind::async,
                           [](const AnimBeginArgs& a) { return anim_begin(a); }),
        row<AnimFrameArgs>("anim_frame", Kind::async,
                           [](const AnimFrameArgs& a) { return anim_frame(a); }),
        row<AnimFinishArgs>("anim_finish", Kind::async,
                            [](const AnimFinishArgs& a) { return anim_finish(a); }),
        row<SigArgs>("anim_cancel", Kind::sync, [](const SigArgs& a) { anim_cancel(a.value); }),
    };
}

}  // namespace cv::cmd
