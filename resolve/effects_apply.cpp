#include "resolve/effects_apply.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/files.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/process.h"
#include "resolve/effects_fusion.h"
#include "resolve/folders.h"
#include "resolve/task_runner.h"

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

namespace {

std::mutex g_apply_mu;  // one apply at a time: each waits for its own answer
std::atomic<int64_t> g_wait_ms{0};

// The value of "<key>=" on its own line of `text`; none when missing.
std::optional<std::string> line_value(std::string_view text, std::string_view key) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string_view line = text.substr(at, end == std::string_view::npos ? end : end - at);
        if (line.size() > key.size() && line.substr(0, key.size()) == key &&
            line[key.size()] == '=')
            return std::string(line.substr(key.size() + 1));
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return std::nullopt;
}

// The bridge's reasons the page has words for.
std::string failure_code(const std::string& msg) {
    if (msg == "нет проекта") return "no_project";
    if (msg == "нет таймлайна") return "no_timeline";
    if (msg == "нет клипа под плейхедом") return "no_clip";
    return "apply_failed";
}

// Sends with `send` and waits for result.txt to answer the command it wrote.
Result<std::string> apply_and_wait(const Result<fs::path>& bridge,
                                   const std::function<Result<std::string>()>& send) {
    if (!bridge) return fail(bridge.error());
    std::lock_guard lock(g_apply_mu);
    // A command written while no bridge runs is never carried out.
    if (auto ready = wake_bridge(*bridge); !ready) return fail(ready.error());
    auto sent = send();
    if (!sent) return fail(sent.error());
    // Only applies write command.txt, and they take turns: it is ours.
    auto command = read_file(*bridge / "command.txt");
    auto id = command ? line_value(*command, "ID") : std::nullopt;
    if (!id) return fail(command ? std::string("command.txt без ID") : command.error());
    std::string mode = line_value(*command, "MODE").value_or("");

    const auto limit = apply_wait_limit();
    const auto began = std::chrono::steady_clock::now();
    for (;;) {
        auto result = read_file(*bridge / "result.txt");
        // NODE is the last line: a result without it is not whole yet.
        if (result && line_value(*result, "ID") == *id && line_value(*result, "NODE")) {
            std::string msg = line_value(*result, "MSG").value_or("");
            if (line_value(*result, "OK") == "true") {
                if (mode == "title") return std::string("Титр добавлен на таймлайн");
                if (mode == "generator") return std::string("Генератор добавлен на таймлайн");
                return std::string("Эффект добавлен на клип");
            }
            app_log("davinci: эффект не применён (ID=" + *id + "): " + msg);
            return fail(failure_code(msg));
        }
        if (!resolve_running()) return fail("resolve_closed");
        if (std::chrono::steady_clock::now() - began > limit) {
            app_log("davinci: мост не ответил на команду ID=" + *id + " за " +
                    std::to_string(limit.count() / 1000) + " с");
            return fail("apply_timeout");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace

std::chrono::milliseconds apply_wait_limit() {
    int64_t ms = g_wait_ms.load();
    return ms > 0 ? std::chrono::milliseconds(ms) : std::chrono::milliseconds(120000);
}

void set_apply_wait_limit_for_tests(std::optional<std::chrono::milliseconds> limit) {
    g_wait_ms.exchange(limit ? limit->count() : 0);
}

Result<std::string> davinci_apply_and_wait(const ApplyArgs& args, const Result<fs::path>& bridge,
                                           const std::optional<fs::path>& app_data) {
    if (!is_valid_file_name(args.effect_id)) return fail("Неверный id эффекта");
    return apply_and_wait(bridge, [&] { return davinci_apply(args, bridge, app_data); });
}

Result<std::string> davinci_apply_preset_and_wait(const std::string& preset_id,
                                                  const Result<fs::path>& bridge) {
    return apply_and_wait(bridge, [&] { return davinci_apply_preset(preset_id, bridge); });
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
