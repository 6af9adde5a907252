#include "update/handover.h"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/app_info.h"
#include "core/files.h"
#include "core/text.h"
#include "platform/process.h"
#include "update/download.h"
#include "update/manifest.h"

namespace cv::update {

namespace fs = std::filesystem;

namespace {

std::mutex& hooks_mutex() {
    static std::mutex m;
    return m;
}
HandoverHooks& hooks() {
    static HandoverHooks h;
    return h;
}

Status start_detached(const std::vector<std::string>& argv) {
    platform::SpawnOptions o;
    o.argv = argv;
    o.new_session = true;
    o.die_with_parent = false;
    o.group_ends_with_program = false;
    o.below_normal_priority = false;
    o.pipe_stdout = o.pipe_stderr = false;
    auto child = platform::spawn_process(o);
    if (!child) return fail(std::move(child.error()));
    return {};
}

}  // namespace

void set_handover_hooks(HandoverHooks h) {
    std::lock_guard lock(hooks_mutex());
    hooks() = std::move(h);
}

std::vector<std::string> installer_argv(const std::string& setup, const std::string& folder,
                                        bool quiet) {
    std::vector<std::string> argv{setup, "--update", "--dir", folder};
    if (quiet) argv.push_back("--quiet");
    return argv;
}

Status upd_install(bool quiet) {
    auto m = fetch_update_manifest();
    if (!m) return fail(std::move(m.error()));
    // Never back to an older release or the same one again.
    if (!version_newer(m->version, kAppVersion)) return fail("not_newer");
    if (!update_url_allowed(m->url)) return fail("bad_url");
    const std::string key = updater_public_key();
    auto setup = download_update(*m, key, !quiet);
    if (!setup) return fail(std::move(setup.error()));
    auto self = platform::running_program_path();
    if (!self) return fail(std::move(self.error()));
    const fs::path folder = self->parent_path();
    if (folder.empty()) return fail("no_dir");
    // Checked again right before it runs: the file may have changed since.
    if (!verify_update_file(*setup, m->signature, key)) return fail("bad_sig");
    HandoverHooks h;
    {
        std::lock_guard lock(hooks_mutex());
        h = hooks();
    }
    const auto argv = installer_argv(setup->string(), folder.string(), quiet);
    auto started = h.start_installer ? h.start_installer(argv) : start_detached(argv);
    if (!started) return started;
    std::thread(exit_after_update).detach();
    return {};
}

void exit_after_update() {
    HandoverHooks h;
    {
        std::lock_guard lock(hooks_mutex());
        h = hooks();
    }
    if (h.exit_cleanup) h.exit_cleanup();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    if (h.end_process)
        h.end_process();
    else
        std::exit(0);
}

std::optional<std::string> upd_last_error() {
    const fs::path file = update_dir() / "error.txt";
    auto text = read_file(file);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    std::error_code ec;
    fs::remove(file, ec);
    std::string_view t = trim_space(*text);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

}  // namespace cv::update
