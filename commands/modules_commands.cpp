// Commands of the downloadable modules, the GPU and music generation.
#include "commands/args.h"
#include "commands/groups.h"
#include "modules/deletion.h"
#include "modules/gpu.h"
#include "modules/manifest.h"
#include "modules/musicgen.h"
#include "modules/state.h"
#include "modules/worker.h"

namespace cv::cmd {

namespace {

// A tier command: the id is read, then the operation answers null or its code.
Row tier_row(std::string name, Status (*operation)(std::string_view)) {
    return row<IdArgs>(std::move(name), Kind::sync,
                       [operation](const IdArgs& a) { return operation(a.value); });
}

// Answers the bytes freed.
Result<uint64_t> delete_tiers(const IdArgs& a) {
    using namespace cv::modules;
    if (!is_generation_tier(a.value)) return fail("id");
    return delete_generation_tiers(a.value);
}

}  // namespace

std::vector<Row> modules_commands() {
    using namespace cv::modules;
    return {
        row("modules_state", Kind::async, &modules_state_snapshot),
        row("modules_install", Kind::sync, &modules_install),
        tier_row("modules_want", &modules_want),
        tier_row("modules_pause", &modules_pause),
        tier_row("modules_cancel", &modules_cancel),
        row<IdArgs>("modules_delete", Kind::async, &delete_tiers),
        row("gpu_info", Kind::async, &gpu_info_json),
        row("gpu_free", Kind::async, &gpu_free_json),
        row("musicgen_available", Kind::async, &musicgen_available),
        row("musicgen_probe", Kind::async, &musicgen_probe),
        row<GenerateArgs>("musicgen_generate", Kind::async, &musicgen_generate),
        row("musicgen_unload", Kind::async, &musicgen_unload),
        row<PathArgs>("musicgen_delete", Kind::async,
                      [](const PathArgs& a) { return musicgen_delete(a.value); }),
        row("musicgen_dir", Kind::sync, &musicgen_dir),
    };
}

}  // namespace cv::cmd
