// Commands of the downloadable modules, the GPU and music generation.
#include "commands/groups.h"
#include "modules/deletion.h"
#include "modules/gpu.h"
#include "modules/manifest.h"
#include "modules/musicgen.h"
#include "modules/state.h"
#include "modules/worker.h"

namespace cv::cmd {

namespace {

using namespace cv::modules;

Reply null_or(const Status& status) {
    if (!status) return fail(status.error());
    return Json(nullptr);
}

// A tier command: the id is read, then the operation answers null or its code.
Handler tier_command(Status (*operation)(std::string_view)) {
    return [operation](const Call& call) -> Reply {
        auto id = arg<std::string>(call, "id");
        if (!id) return fail(id.error());
        return null_or(operation(*id));
    };
}

Reply generate(const Call& call) {
    GenerateArgs a;
    auto caption = arg<std::string>(call, "caption");
    if (!caption) return fail(caption.error());
    auto duration = arg<double>(call, "duration");
    if (!duration) return fail(duration.error());
    auto quality = arg<std::string>(call, "quality");
    if (!quality) return fail(quality.error());
    auto name = opt_arg<std::string>(call, "name");
    if (!name) return fail(name.error());
    auto tag = opt_arg<std::string>(call, "tag");
    if (!tag) return fail(tag.error());
    auto variants = opt_arg<uint32_t>(call, "variants");
    if (!variants) return fail(variants.error());
    auto bpm = opt_arg<uint32_t>(call, "bpm");
    if (!bpm) return fail(bpm.error());
    auto fade_out = opt_arg<double>(call, "fadeOut");
    if (!fade_out) return fail(fade_out.error());
    a.caption = std::move(*caption);
    a.duration = *duration;
    a.quality = std::move(*quality);
    a.name = std::move(*name);
    a.tag = std::move(*tag);
    a.variants = *variants;
    a.bpm = *bpm;
    a.fade_out = *fade_out;
    return musicgen_generate(a);
}

}  // namespace

std::vector<Row> modules_commands() {
    return {
        {"modules_state", Kind::async,
         [](const Call&) -> Reply { return modules_state_snapshot(); }},
        {"modules_install", Kind::sync,
         [](const Call&) -> Reply { return Json(modules_install()); }},
        {"modules_want", Kind::sync, tier_command(&modules_want)},
        {"modules_pause", Kind::sync, tier_command(&modules_pause)},
        {"modules_cancel", Kind::sync, tier_command(&modules_cancel)},
        {"modules_delete", Kind::async,
         [](const Call& call) -> Reply {
             auto id = arg<std::string>(call, "id");
             if (!id) return fail(id.error());
             if (!is_generation_tier(*id)) return fail("id");
             auto freed = delete_generation_tiers(*id);
             if (!freed) return fail(freed.error());
             return Json(*freed);
         }},
        {"gpu_info", Kind::async, [](const Call&) -> Reply { return gpu_info_json(); }},
        {"gpu_free", Kind::async, [](const Call&) -> Reply { return gpu_free_json(); }},
        {"musicgen_available", Kind::async,
         [](const Call&) -> Reply { return Json(musicgen_available()); }},
        {"musicgen_probe", Kind::async, [](const Call&) -> Reply { return musicgen_probe(); }},
        {"musicgen_generate", Kind::async, &generate},
        {"musicgen_unload", Kind::async,
         [](const Call&) -> Reply {
             musicgen_unload();
             return Json(nullptr);
         }},
        {"musicgen_delete", Kind::async,
         [](const Call& call) -> Reply {
             auto path = arg<std::string>(call, "path");
             if (!path) return fail(path.error());
             return null_or(musicgen_delete(*path));
         }},
        {"musicgen_dir", Kind::sync, [](const Call&) -> Reply { return Json(musicgen_dir()); }},
    };
}

}  // namespace cv::cmd
