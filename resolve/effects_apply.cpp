#include "resolve/effects_apply.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "core/files.h"
#include "core/folders.h"
#include "core/text.h"
#include "platform/process.h"
#include "resolve/effects_fusion.h"
#include "resolve/folders.h"

namespace cv::resolve {

namespace {

struct SourcesSlot {
    std::mutex mu;
    EffectSources sources;
};
SourcesSlot& sources_slot() {
    static SourcesSlot s;
    return s;
}
EffectSources current_sources() {
    auto& s = sources_slot();
    std::lock_guard lock(s.mu);
    return s.sources;
}

struct ClockSlot {
    std::mutex mu;
    UnixMillisClock clock;
};
ClockSlot& clock_slot() {
    static ClockSlot s;
    return s;
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

Result<std::string> command_id() {
    auto now = request_clock_now();
    if (!now) return fail("second time provided was later than self");
    return std::to_string(*now);
}

// Writes apply_src/<id>.setting with the code exactly as obtained.
Result<fs::path> store_setting(const fs::path& bridge, const std::string& id,
                               const std::string& code) {
    fs::path folder = bridge / "apply_src";
    if (auto made = ensure_folder(folder); !made) return fail(made.error());
    fs::path path = folder / (id + ".setting");
    if (auto wrote = write_file_atomic(path, code); !wrote) return fail(wrote.error());
    return path;
}

void forget_last_applied(const fs::path& bridge) {
    std::error_code ec;
    fs::remove(bridge / "last_applied.txt", ec);
}

Status write_command(const fs::path& bridge, const std::string& text) {
    return write_file_atomic(bridge / "command.txt", text);
}

struct BridgeDirSlot {
    std::mutex mu;
    std::function<Result<fs::path>()> source;
};
BridgeDirSlot& bridge_dir_slot() {
    static BridgeDirSlot s;
    return s;
}

}  // namespace

void set_bridge_dir_source(std::function<Result<fs::path>()> source) {
    auto& s = bridge_dir_slot();
    std::lock_guard lock(s.mu);
    s.source = std::move(source);
}

Result<fs::path> effects_bridge_dir() {
    std::function<Result<fs::path>()> source;
    {
        auto& s = bridge_dir_slot();
        std::lock_guard lock(s.mu);
        source = s.source;
    }
    if (source) return source();
    return bridge_dir();
}

void set_effect_sources(EffectSources sources) {
    auto& s = sources_slot();
    std::lock_guard lock(s.mu);
    s.sources = std::move(sources);
}

void set_request_clock(UnixMillisClock clock) {
    auto& s = clock_slot();
    std::lock_guard lock(s.mu);
    s.clock = std::move(clock);
}

std::optional<uint64_t> request_clock_now() {
    {
        auto& s = clock_slot();
        std::lock_guard lock(s.mu);
        if (s.clock) return s.clock();
    }
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    if (ms < 0) return std::nullopt;
    return static_cast<uint64_t>(ms);
}

Status ensure_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(platform::os_error_text(ec.value()));
    return {};
}

Result<std::string> make_effect_comp(const fs::path& bridge, const std::string& id,
                                     const fs::path& setting_path) {
    if (!is_valid_file_name(id)) return fail("Неверный id эффекта");
    fs::path base_path = bridge / "base.comp";
    // The install thread removes base.comp at every start and nothing else
    // writes it; without a base every plain effect on a fresh clip would
    // fail, so the built-in one takes its place whenever it is missing.
    std::error_code ec;
    if (!fs::exists(base_path, ec)) (void)write_file_atomic(base_path, builtin_base_comp());
    auto base = read_file(base_path);
    if (!base)
        return fail("base.comp не прочитан (" + path_to_string(base_path) + "): " + base.error());
    auto setting = read_file(setting_path);
    if (!setting)
        return fail(".setting не прочитан (" + path_to_string(setting_path) +
                    "): " + setting.error());
    auto comp = build_effect_comp(*base, *setting);
    if (!comp) return fail(comp.error());

    fs::path comps = bridge / "effect_comps";
    if (auto made = ensure_folder(comps); !made) return fail(made.error());
    fs::path comp_path = comps / (id + ".comp");
    if (auto wrote = write_file_atomic(comp_path, *comp); !wrote) return fail(wrote.error());

    auto cid = command_id();
    if (!cid) return fail(cid.error());
    std::string text = "ID=" + *cid + "\nCOMP=" + path_to_string(comp_path) +
                       "\nSETTING=" + path_to_string(setting_path) + "\nEFFECT=" + id + "\n";
    if (auto wrote = write_command(bridge, text); !wrote) return fail(wrote.error());
    return "Команда отправлена (ID=" + *cid + ")";
}

Result<std::string> write_title_command(const fs::path& bridge, const std::string& id,
                                        const fs::path& setting_path, const std::string& mode,
                                        const std::string& name) {
    auto cid = command_id();
    if (!cid) return fail(cid.error());
    std::string one_line = name;
    std::replace(one_line.begin(), one_line.end(), '\r', ' ');
    std::replace(one_line.begin(), one_line.end(), '\n', ' ');
    std::string text = "ID=" + *cid + "\nMODE=" + mode + "\nNAME=" + one_line +
                       "\nSETTING=" + path_to_string(setting_path) + "\nEFFECT=" + id + "\n";
    if (auto wrote = write_command(bridge, text); !wrote) return fail(wrote.error());
    return "Команда титра отправлена (ID=" + *cid + ", MODE=" + mode + ")";
}

Result<std::string> davinci_apply(const ApplyArgs& args, const Result<fs::path>& bridge,
                                  const std::optional<fs::path>& app_data) {
    if (!is_valid_file_name(args.effect_id)) return fail("Неверный id эффекта");
    if (!bridge) return fail(bridge.error());
    if (auto made = ensure_folder(*bridge); !made) return fail(made.error());
    if (!app_data) return fail("нет app_data_dir");

    auto sources = current_sources();
    std::string code = sources.effect_code ? sources.effect_code(*app_data, args.effect_id) : "";
    if (trim_ascii(code).empty())
        return fail("Макрос эффекта не найден в хранилище — нажмите «Обновить».");

    auto setting_path = store_setting(*bridge, args.effect_id, code);
    if (!setting_path) return fail(setting_path.error());
    forget_last_applied(*bridge);

    std::string type = lower_ascii(args.effect_type);
    std::optional<std::string> mode;
    if (type.find("title") != std::string::npos)
        mode = type.find("generator") != std::string::npos ? "generator" : "title";
    else if (type.find("generator") != std::string::npos)
        mode = "generator";
    else if (is_inputless_macro(code))
        mode = "title";

    if (mode)
        return write_title_command(*bridge, args.effect_id, *setting_path, *mode,
                                   args.effect_name.value_or(""));
    return make_effect_comp(*bridge, args.effect_id, *setting_path);
}

Result<std::string> davinci_apply_preset(const std::string& preset_id,
                                         const Result<fs::path>& bridge) {
    auto sources = current_sources();
    std::vector<EffectPreset> presets =
        sources.presets ? sources.presets() : std::vector<EffectPreset>{};
    auto it = std::find_if(presets.begin(), presets.end(),
                           [&](const EffectPreset& p) { return p.id == preset_id; });
    if (it == presets.end()) return fail("Пресет не найден");
    if (trim_ascii(it->code).empty()) return fail("У пресета пустой код");
    if (!is_valid_file_name(preset_id)) return fail("Неверный id пресета");
    if (!bridge) return fail(bridge.error());
    if (auto made = ensure_folder(*bridge); !made) return fail(made.error());

    auto setting_path = store_setting(*bridge, preset_id, it->code);
    if (!setting_path) return fail(setting_path.error());
    forget_last_applied(*bridge);

    std::string type = lower_ascii(it->preset_type);
    if (type == "generators")
        return write_title_command(*bridge, preset_id, *setting_path, "generator", it->name);
    if (type == "titles")
        return write_title_command(*bridge, preset_id, *setting_path, "title", it->name);
    return make_effect_comp(*bridge, preset_id, *setting_path);
}

std::optional<std::string> davinci_last_applied(const Result<fs::path>& bridge) {
    if (!bridge) return std::nullopt;
    auto text = read_file(*bridge / "last_applied.txt");
    if (!text) return std::nullopt;
    auto name = trim_ascii(*text);
    if (name.empty()) return std::nullopt;
    return std::string(name);
}

}  // namespace cv::resolve
