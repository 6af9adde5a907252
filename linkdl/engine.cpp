#include "linkdl/engine.h"

#include <fmt/format.h>

#include "core/files.h"
#include "linkdl/child.h"
#include "linkdl/media_facts.h"
#include "linkdl/progress.h"
#include "linkdl/state.h"
#include "linkdl/tools.h"
#include "modules/helper.h"

namespace cv::linkdl {

std::string_view linkmux_py();  // embedded at build time

std::string_view builtin_link_engine_script() {
    return linkmux_py();
}

std::vector<std::string> link_engine_args(const MuxSpec& spec,
                                          const std::vector<std::string>& inputs) {
    std::vector<std::string> args{spec.output.string()};
    args.insert(args.end(), inputs.begin(), inputs.end());
    if (spec.audio_only) args.emplace_back("--audio");
    if (spec.recode) args.emplace_back("--h264");
    if (spec.cut) {
        args.emplace_back("--from");
        args.push_back(fmt::format("{:.3f}", spec.from));
        args.emplace_back("--to");
        args.push_back(fmt::format("{:.3f}", spec.end));
    }
    return args;
}

std::string engine_error_line(const std::vector<std::string>& tail) {
    for (auto it = tail.rbegin(); it != tail.rend(); ++it)
        if (it->find("ERROR") != std::string::npos || it->starts_with("ERR ")) return *it;
    return tail.empty() ? std::string() : tail.back();
}

std::optional<fs::path> existing_file_path(const std::optional<std::string>& path) {
    if (!path || path->empty()) return std::nullopt;
    std::error_code ec;
    if (!fs::is_regular_file(*path, ec)) return std::nullopt;
    return fs::path(*path);
}

LinkResult<fs::path> run_link_engine(const std::string& item_id,
                                     const std::vector<std::string>& args, const std::string& stage,
                                     bool network, double duration) {
    modules::wait_helper_replacement(1200);
    auto engine = find_link_engine();
    if (!engine) return link_fail("no_engine");
    if (engine->builtin) {
        // The carried script goes where the program runs it, when its bytes changed.
        std::error_code ec;
        const fs::path script = engine->args.back();
        fs::create_directories(script.parent_path(), ec);
        if (auto w = write_if_changed(script, builtin_link_engine_script()); !w)
            return link_fail("no_engine", w.error());
    }
    platform::SpawnOptions o;
    o.argv.push_back(engine->program.string());
    o.argv.insert(o.argv.end(), engine->args.begin(), engine->args.end());
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    // The helper's engine takes only its own options; ours also the length.
    if (engine->own && duration > 0) {
        o.argv.emplace_back("--duration");
        o.argv.push_back(fmt::format("{:.3f}", duration));
    }
    o.env_set = {{"PYTHONIOENCODING", "utf-8"}, {"PYTHONUTF8", "1"}};
    if (network) {
        // ffmpeg reads the addresses through the proxy the program's own
        // requests take; one it cannot speak is never gone round.
        std::vector<std::string> urls;
        for (const auto& a : args)
            if (a.starts_with("http://") || a.starts_with("https://")) urls.push_back(a);
        const auto proxy = ffmpeg_proxy_for(urls);
        if (!proxy) return link_fail("network", "прокси не по силам ffmpeg");
        set_ffmpeg_proxy(o, *proxy);
    }
    o.below_normal_priority = true;
    if (engine->program.has_parent_path()) o.cwd = engine->program.parent_path();

    update_link_item(
        item_id,
        [&](LdItem& item) {
            item.state = "mux";
            item.stage = stage;
            item.pct = item.speed = item.eta = 0;
        },
        Publish::final);

    link_engine_interrupted() = false;
    EngineProgress progress;
    progress.started = progress.last_output = link_now();
    progress.item_id = item_id;
    progress.network = network;
    auto run = run_link_child(o, item_id, true,
                              [&](const ChildEvent& e) { return parse_engine_line(progress, e); });
    if (!run) return link_fail("no_engine", run.error());
    if (run->canceled) return link_fail("canceled");
    if (link_engine_interrupted().exchange(false))
        return link_fail("interrupted", "менялся движок");
    if (run->stop_kind) return link_fail(*run->stop_kind, "движок замолчал");
    if (auto out = existing_file_path(progress.ok)) return *out;
    const std::string text = progress.err ? *progress.err : engine_error_line(run->stderr_tail);
    auto lines = run->stderr_tail;
    lines.push_back("ERR " + text);
    const std::string kind = classify_link_error(lines);
    if (kind == "disk" || kind == "network") return link_fail(kind, text);
    if (kind == "unavailable" && network) return link_fail("network", text);
    return link_fail("unknown", text);
}

}  // namespace cv::linkdl
