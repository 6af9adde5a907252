#include "setup/uninstall/uninstall.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "core/app_info.h"
#include "core/ascii.h"
#include "core/command_line.h"
#include "core/owned_files.h"
#include "platform/autostart.h"
#include "platform/environment.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "resolve/folders.h"
#include "setup/installer/engine.h"

namespace cv::setup {

namespace fs = std::filesystem;

namespace {

struct Seams {
    MessageBoxFn message_box;
    std::vector<std::string> extra_files;
    std::string own_path;
    std::function<bool(const std::string&, const std::vector<std::string>&, const std::string&)>
        start_stage;
    std::function<void(int)> sleep;
};
Seams& seams() {
    static Seams s;
    return s;
}

void pause_ms(int ms) {
    if (seams().sleep) return seams().sleep(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool remove_file_quiet(const fs::path& p) {
    return ::unlink(p.c_str()) == 0;
}

bool exists_entry(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// Up to 30 attempts, 200 ms apart; true when the file is gone.
bool delete_with_retries(const fs::path& p) {
    for (int i = 0; i < 30; ++i) {
        if (!exists_entry(p) || remove_file_quiet(p)) return true;
        if (i + 1 < 30) pause_ms(200);
    }
    return !exists_entry(p);
}

void remove_tree_quiet(const std::optional<fs::path>& p) {
    if (!p) return;
    std::error_code ec;
    fs::remove_all(*p, ec);
}

void remove_if_empty(const fs::path& dir) {
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(dir, ec)) && fs::is_empty(dir, ec) && !ec)
        fs::remove(dir, ec);
}

bool start_stage(const std::string& program, const std::vector<std::string>& args,
                 const std::string& cwd) {
    if (seams().start_stage) return seams().start_stage(program, args, cwd);
    platform::SpawnOptions o;
    o.argv = {program};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.cwd = fs::path(cwd);
    o.below_normal_priority = false;
    o.pipe_stdout = o.pipe_stderr = false;
    o.die_with_parent = false;
    o.group_ends_with_program = false;
    return platform::spawn_process(o).has_value();
}

// Copies the own file into the stage folder and starts it; false when any
// part failed.
bool hand_over(const fs::path& self, const fs::path& folder, bool silent) {
    fs::path stage =
        platform::temp_dir() / ("CorvantaStudioUninstall_" + std::to_string(::getpid()));
    std::error_code ec;
    fs::create_directories(stage, ec);
    if (ec) return false;
    fs::path copy = stage / kUninstallerFile;
    fs::copy_file(self, copy, fs::copy_options::overwrite_existing, ec);
    if (ec) return false;
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                    fs::perm_options::replace, ec);
    std::vector<std::string> args = {"--dir", folder.string()};
    if (silent) args.push_back("/S");
    return start_stage(copy.string(), args, stage.string());
}

void remove_resolve_items() {
    // Fixed places: the config's own templates folder is not consulted.
    if (auto fusion = resolve::fusion_dir()) {
        remove_file_quiet(*fusion / "Config" / "Corvanta.fu");
        remove_tree_quiet(*fusion / "Corvanta");
        auto bridge = resolve::bridge_dir();
        remove_tree_quiet(bridge ? std::optional<fs::path>(*bridge) : std::nullopt);
        remove_tree_quiet(resolve::old_bridge_dir());
        if (auto templates = resolve::fusion_templates_dir()) {
            // The presets the user saved into DaVinci ("User Presets") are
            // theirs: only the program's own templates go.
            int32_t removed = 0;
            for (const char* kind : {"Effects", "Titles", "Generators"})
                resolve::remove_program_templates(removed,
                                                  *templates / "Edit" / kind / "Corvanta Studio");
            remove_tree_quiet(*templates / "Edit" / "Effects" / "Corvanta Color");
        }
    }
    remove_tree_quiet(resolve::wi_plugin_dir());
    // Exported LUTs are the user's (and graded projects use them): only an
    // empty folder goes.
    std::optional<fs::path> luts;
    if (auto v = platform::env_text("CV_RESOLVE_LUT_DIR"))
        luts = fs::path(*v);
    else if (auto user = resolve::resolve_user_dir())
        luts = *user / "LUT";
    if (luts) remove_if_empty(*luts / "Corvanta Studio");
}

// What the program wrote into places the user also uses, as its record
// lists it: each file only while it is still the one the program wrote (a
// file the user changed or put in its place stays, and so do the outputs it
// handed to the user, downloads and exports, and the fonts installed
// through it, which the user's projects use), then the folders it made once
// they are empty, the deepest first. The record goes when it is done.
void remove_recorded_files() {
    const OwnedRecord rec = load_owned_record();
    const std::optional<fs::path> fonts =
        platform::xdg_data_home().transform([](const fs::path& d) { return d / "fonts"; });
    auto is_font = [&](const fs::path& p) {
        if (!fonts) return false;
        auto rel = p.lexically_relative(*fonts);
        return !rel.empty() && *rel.begin() != "..";
    };
    bool left = false;
    for (const auto& f : rec.files)
        left |=
            f.kept || is_font(fs::path(f.path)) || !remove_owned_file(fs::path(f.path)).has_value();
    std::vector<fs::path> folders(rec.folders.begin(), rec.folders.end());
    std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
        return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
    });
    for (const auto& d : folders) remove_if_empty(d);
    if (auto path = owned_record_path(); path && !left) {
        remove_file_quiet(*path);
        remove_file_quiet(path->string() + ".lock");
    }
}

// The update's folder in the temporary folder: the installers it downloaded,
// their parts and the installer's error file, then the folder once empty.
// Only a folder of this user's that is no link (the folder is shared).
void remove_update_folder() {
    const fs::path dir = platform::temp_dir() / kUpdateFolderName;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(kUpdateInstallerPrefix) || name == "error.txt")
            remove_file_quiet(it->path());
    }
    remove_if_empty(dir);
}

// What the ONNX runtime of earlier builds kept in the user's cache (its
// device id and queue of usage reports), and its folders once empty. The
// program now keeps the runtime's cache in its own folder.
void remove_onnx_runtime_cache() {
    auto cache = platform::xdg_cache_home();
    if (!cache) return;
    const fs::path tools = *cache / "Microsoft" / "DeveloperTools";
    remove_file_quiet(tools / ".onnxruntime" / "deviceid");
    remove_file_quiet(tools / ".onnxruntime" / "onnxruntime.db");
    remove_if_empty(tools / ".onnxruntime");
    remove_if_empty(tools);
    remove_if_empty(tools.parent_path());
}

// The installer's own folder of settings (its page's webview.json).
void remove_setup_folder() {
    auto data = platform::roaming_app_data();
    if (!data) return;
    const fs::path dir = *data / kSetupAppIdentifier;
    remove_file_quiet(dir / "webview.json");
    remove_if_empty(dir);
}

// The install record's file once it holds no key, and its folder once empty.
void remove_empty_registry() {
    auto file = platform::registry_file_path();
    if (!file) return;
    std::error_code ec;
    if (fs::is_regular_file(*file, ec)) {
        std::ifstream in(*file, std::ios::binary);
        if (!in) return;
        std::string line;
        while (std::getline(in, line))
            if (line.find_first_not_of(" \t\r") != std::string::npos) return;
        if (in.bad()) return;
        fs::remove(*file, ec);
    }
    remove_if_empty(file->parent_path());
}

// The second stage runs from its own stage folder in the temporary folder:
// it takes that copy and the folder with it (a running file can be unlinked).
void remove_own_stage(const fs::path& self) {
    const fs::path stage = self.parent_path();
    std::error_code ec;
    // The running file's path is its real one; the temporary folder's may
    // go through a link.
    if (fs::weakly_canonical(stage.parent_path(), ec) !=
            fs::weakly_canonical(platform::temp_dir(), ec) ||
        !stage.filename().string().starts_with("CorvantaStudioUninstall_") ||
        self.filename() != kUninstallerFile)
        return;
    remove_file_quiet(self);
    remove_if_empty(stage);
}

}  // namespace

void set_message_box(MessageBoxFn fn) {
    seams().message_box = std::move(fn);
}

bool message_box(const std::string& text, MessageKind kind) {
    return seams().message_box ? seams().message_box(text, kind) : false;
}

void set_program_extra_files(std::vector<std::string> names) {
    seams().extra_files = std::move(names);
}

void set_own_path_for_tests(std::string path) {
    seams().own_path = std::move(path);
}

void set_stage_starter_for_tests(
    std::function<bool(const std::string&, const std::vector<std::string>&, const std::string&)>
        fn) {
    seams().start_stage = std::move(fn);
}

void set_uninstall_sleep_for_tests(std::function<void(int)> fn) {
    seams().sleep = std::move(fn);
}

namespace {
constexpr CommandOption kUninstallerOptions[] = {
    {"/S", "", "удалить без вопросов"},
    {"--dir", "<папка>", "папка программы (иначе та, где лежит этот файл)"},
};
}  // namespace

int uninstaller_main(const std::vector<std::string>& args) {
    if (auto status = end_on_command_line(args, "uninstall", "Удаление Corvanta Studio.",
                                          kUninstallerOptions))
        return *status;
    bool silent = false;
    std::optional<std::string> dir_arg;
    bool dir_seen = false;
    for (size_t i = 1; i < args.size(); ++i) {
        if (ascii_iequals(args[i], "/S")) silent = true;
        if (args[i] == "--dir" && !dir_seen) {
            dir_seen = true;
            if (i + 1 < args.size()) dir_arg = args[i + 1];
        }
    }

    fs::path self;
    if (!seams().own_path.empty()) {
        self = seams().own_path;
    } else {
        auto p = platform::running_program_path();
        if (!p) return 3;
        self = *p;
    }

    fs::path folder;
    bool final_removal = dir_arg.has_value();
    if (dir_arg) {
        folder = *dir_arg;
    } else {
        folder = self.parent_path();
        if (folder.empty()) return 3;
        if (hand_over(self, folder, silent)) return 0;
        // Carry on here; this process runs from the file it would delete.
    }

    if (!silent && !message_box(kConfirmText, MessageKind::confirm)) return 0;

    const fs::path program = folder / kProgramFile;
    stop_running_program(program, true);
    if (!delete_with_retries(program)) {
        if (!silent) message_box(kCannotDeleteText, MessageKind::info);
        return 1;
    }
    for (const auto& name : seams().extra_files) remove_file_quiet(folder / name);
    // Files in folders of the program's: each folder goes once it is empty,
    // the deepest first.
    std::vector<fs::path> nested;
    for (const auto& name : seams().extra_files)
        for (fs::path p = fs::path(name).parent_path(); !p.empty(); p = p.parent_path())
            if (std::find(nested.begin(), nested.end(), p) == nested.end()) nested.push_back(p);
    std::sort(nested.begin(), nested.end(), [](const fs::path& a, const fs::path& b) {
        return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
    });
    for (const auto& p : nested) remove_if_empty(folder / p);

    (void)platform::registry_delete_tree(kUninstallKey);
    (void)platform::registry_delete_tree(kAppKey);
    (void)platform::registry_delete_key(kVendorKey);

    remove_empty_registry();
    remove_resolve_items();
    remove_recorded_files();
    remove_update_folder();
    remove_setup_folder();
    remove_onnx_runtime_cache();

    if (final_removal) {
        (void)delete_with_retries(folder / kUninstallerFile);
        remove_if_empty(folder);
        remove_own_stage(self);
    }
    if (!silent) message_box(kRemovedText, MessageKind::info);
    return 0;
}

}  // namespace cv::setup
