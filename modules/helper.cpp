#include "modules/helper.h"

#include <array>
#include <mutex>
#include <system_error>

#include "core/env.h"
#include "core/folders.h"
#include "core/log.h"
#include "platform/process.h"
#include "platform/timer.h"

namespace cv::modules {

std::optional<fs::path> helper_program_path() {
    auto root = studio_data_dir();
    if (!root) return std::nullopt;
#ifdef _WIN32
    fs::path program = *root / "helper" / "lbhelper" / "lbhelper.exe";
#else
    fs::path program = *root / "helper" / "lbhelper" / "lbhelper";
#endif
    std::error_code ec;
    if (!fs::exists(program, ec)) return std::nullopt;
    return program;
}

std::optional<fs::path> helper_with_script(std::string_view folder, std::string_view script) {
    auto program = helper_program_path();
    if (!program) return std::nullopt;
    std::error_code ec;
    if (!fs::exists(program->parent_path() / "_internal" / folder / script, ec))
        return std::nullopt;
    return program;
}

std::optional<EnvEngine> env_engine(const char* py_var, const char* script_var,
                                    const fs::path& dev_script) {
    auto py = env_utf8(py_var);
    if (!py) return std::nullopt;
    EnvEngine e{fs::path(*py), env_utf8(script_var).value_or(dev_script)};
    std::error_code ec;
    e.present = fs::exists(e.python, ec) && fs::exists(e.script, ec);
    return e;
}

std::optional<fs::path> own_engine_program(
    std::string_view file, const fs::path& built,
    const std::optional<std::optional<fs::path>>& test_choice) {
    auto regular_file = [](const fs::path& p) {
        std::error_code ec;
        return fs::is_regular_file(p, ec);
    };
    if (test_choice) {
        const auto& o = *test_choice;
        if (o && !o->empty() && regular_file(*o)) return *o;
        return std::nullopt;
    }
    if (auto self = platform::running_program_path()) {
        fs::path beside = self->parent_path() / file;
        if (regular_file(beside)) return beside;
    }
    if (!built.empty() && regular_file(built)) return built;
    return std::nullopt;
}

platform::SpawnOptions engine_line_options(const fs::path& program,
                                           const std::vector<std::string>& leading,
                                           const std::vector<std::string>& args,
                                           bool below_normal_priority) {
    platform::SpawnOptions o;
    o.argv.push_back(program.string());
    o.argv.insert(o.argv.end(), leading.begin(), leading.end());
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env_set = {{"PYTHONIOENCODING", "utf-8"}, {"PYTHONUTF8", "1"}};
    o.below_normal_priority = below_normal_priority;
    o.pipe_stdout = true;
    o.pipe_stderr = false;
    o.stderr_file = "/dev/null";
    if (program.has_parent_path()) o.cwd = program.parent_path();
    return o;
}

std::optional<std::vector<std::string>> helper_serve_command() {
    auto program = helper_program_path();
    if (!program) return std::nullopt;
    return std::vector<std::string>{program->string(), "serve"};
}

std::atomic<bool>& helper_replacing() {
    static std::atomic<bool> flag{false};
    return flag;
}

namespace {
struct Stoppers {
    std::mutex mutex;
    std::array<std::function<bool()>, 5> stop;
};
Stoppers& stoppers() {
    static Stoppers s;
    return s;
}
}  // namespace

bool wait_helper_replacement(unsigned limit) {
    unsigned steps = 0;
    while (helper_replacing().load() && steps < limit) {
        platform::sleep_for(std::chrono::milliseconds(100));
        ++steps;
    }
    return !helper_replacing().load();
}

void set_helper_engine_stopper(HelperEngine engine, std::function<bool()> stop) {
    std::lock_guard lock(stoppers().mutex);
    stoppers().stop[static_cast<size_t>(engine)] = std::move(stop);
}

void stop_helper_engines() {
    std::array<std::function<bool()>, 5> copy;
    {
        std::lock_guard lock(stoppers().mutex);
        copy = stoppers().stop;
    }
    // Each stopper takes its own subsystem's lock; none is held here.
    for (size_t i = 0; i < copy.size(); ++i) {
        if (!copy[i]) continue;
        bool stopped = copy[i]();
        if (stopped && i == static_cast<size_t>(HelperEngine::link_downloader))
            app_log("linkdl: движок погашен — меняются модули");
    }
}

}  // namespace cv::modules
