#include "setup/installer/engine.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/app_info.h"
#include "core/owned_files.h"
#include "platform/autostart.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace cv::setup {

namespace {

using platform::os_error_text;
using platform::RegistryValue;

std::mutex& payload_mutex() {
    static std::mutex mu;
    return mu;
}
std::optional<PayloadImage>& test_payload() {
    static std::optional<PayloadImage> image;
    return image;
}

EngineHooks& hooks() {
    static EngineHooks h;
    return h;
}

bool program_locked(const fs::path& program) {
    if (hooks().is_locked) return hooks().is_locked(program);
    // A running program's file cannot be opened for writing on this system.
    int fd = ::open(program.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    return errno == ETXTBSY;
}

void pause_for(std::chrono::milliseconds ms) {
    if (hooks().sleep) return hooks().sleep(ms);
    std::this_thread::sleep_for(ms);
}

}  // namespace

void stop_running_program(const fs::path& program, bool with_children,
                          const std::function<void()>& waiting) {
    if (hooks().stop_running) return hooks().stop_running(program, with_children);
    const std::vector<pid_t> running = platform::processes_by_executable_path(program);
    if (running.empty()) return;
    // The tree is collected first: orphans move to another parent. Each is
    // known by its start as well, so a number reused meanwhile is not hit.
    std::vector<std::pair<pid_t, int64_t>> below;
    if (with_children)
        for (pid_t pid : running)
            for (pid_t p : platform::descendant_pids(pid))
                below.emplace_back(p, platform::process_start_time(p));
    if (waiting) waiting();
    // Asked to quit in order first, as the tray's quit does: it saves what it
    // holds (the footage index, the page server's record) and ends its engines.
    for (pid_t pid : running) ::kill(pid, SIGTERM);
    const auto step = std::chrono::milliseconds(100);
    for (auto waited = std::chrono::milliseconds(0);
         waited < kQuitWait && !platform::processes_by_executable_path(program).empty();
         waited += step)
        pause_for(step);
    for (pid_t pid : platform::processes_by_executable_path(program)) ::kill(pid, SIGKILL);
    for (auto [pid, started] : below)
        if (started != 0 && platform::process_start_time(pid) == started) ::kill(pid, SIGKILL);
}

namespace {

// Waits while the program file is locked: `tries` pauses of `step`. True
// when it is free.
bool wait_unlocked(const fs::path& program, int tries, std::chrono::milliseconds step) {
    for (int i = 0; i < tries; ++i) {
        if (!program_locked(program)) return true;
        pause_for(step);
    }
    return !program_locked(program);
}

// One file being written: 8,192 bytes buffered. When its last byte is in,
// its write-out starts at once (end_writing) while the next files decode;
// it is fsynced and closed (finish) once the whole stream is in, before
// anything is renamed, so each fsync finds little or nothing left to write.
struct PartFile {
    fs::path target;
    fs::path part;
    int fd = -1;
    std::string buffer;

    Status write(std::string_view bytes) {
        if (buffer.size() + bytes.size() > 8192) {
            if (auto f = flush(); !f) return f;
        }
        if (bytes.size() >= 8192) return write_all(bytes);
        buffer.append(bytes);
        return {};
    }
    Status flush() {
        auto r = write_all(buffer);
        buffer.clear();
        return r;
    }
    Status write_all(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::write(fd, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail(os_error_text(errno));
            if (n == 0) return fail(os_error_text(EIO));
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return {};
    }
    Status end_writing() {
        auto f = flush();
        if (f) (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);  // a hint only
        return f;
    }
    Status finish() {
        Status f;
        if (::fsync(fd) != 0) f = fail(os_error_text(errno));
        if (::close(fd) != 0 && f) f = fail(os_error_text(errno));
        fd = -1;
        return f;
    }
    Status close() {
        auto f = end_writing();
        auto c = finish();
        return f ? c : f;
    }
    void abandon() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

Status sync_folder(const fs::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(os_error_text(errno));
    Status r;
    if (::fsync(fd) != 0) r = fail(os_error_text(errno));
    ::close(fd);
    return r;
}

Result<int> open_part(const fs::path& part, uint32_t mode) {
    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail(os_error_text(errno));
    // The mode is set on the open file, so a umask never narrows it.
    if (::fchmod(fd, mode) != 0) {
        int e = errno;
        ::close(fd);
        return fail(os_error_text(e));
    }
    return fd;
}

std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> out;
    size_t i = 0;
    if (!path.empty() && path[0] == '/') out.push_back("/");
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string part = path.substr(i, j - i);
        if (!part.empty() && part != ".") out.push_back(std::move(part));
        i = j + 1;
    }
    return out;
}

}  // namespace

std::string damaged_installer_text(std::string_view why) {
    return "Установщик повреждён (" + std::string(why) + ") — скачайте его заново";
}

Result<PayloadImage> installer_payload() {
    std::lock_guard lock(payload_mutex());
    if (test_payload()) return *test_payload();
    // The installer's own file, mapped once for the life of the process.
    static Result<PayloadImage> own = []() -> Result<PayloadImage> {
        auto self = platform::running_program_path();
        if (!self) return fail(self.error());
        int fd = ::open(self->c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return fail(os_error_text(errno));
        struct stat st {};
        if (::fstat(fd, &st) != 0 || st.st_size <= 0) {
            int e = errno ? errno : EIO;
            ::close(fd);
            return fail(os_error_text(e));
        }
        void* map = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        ::close(fd);
        if (map == MAP_FAILED) return fail(os_error_text(errno));
        return find_payload(
            std::string_view(static_cast<const char*>(map), static_cast<size_t>(st.st_size)));
    }();
    return own;
}

void set_payload_for_tests(std::optional<PayloadImage> image) {
    std::lock_guard lock(payload_mutex());
    test_payload() = image;
}

Result<Payload> read_payload_info() {
    auto image = installer_payload();
    if (!image) return fail("payload/info.json: " + image.error());
    return parse_payload_info(image->info);
}

void set_engine_hooks_for_tests(EngineHooks h) {
    hooks() = std::move(h);
}

ProgressWriter::ProgressWriter(uint64_t total_bytes, ProgressFn fn)
    : total(total_bytes == 0 ? 1.0 : static_cast<double>(total_bytes)),
      last_report(std::chrono::steady_clock::now()),
      progress(std::move(fn)) {}

void ProgressWriter::accepted(size_t n) {
    bytes += n;
    auto now = std::chrono::steady_clock::now();
    if (now - last_report < std::chrono::milliseconds(50)) return;
    last_report = now;
    double share = std::min(static_cast<double>(bytes) / total, 1.0);
    if (progress) progress(0.04 + 0.86 * share);
}

std::string desktop_entry_text(const fs::path& target, const fs::path& working_folder) {
    std::string exec = platform::desktop_exec_value(target.string(), "");
    while (!exec.empty() && exec.back() == ' ') exec.pop_back();
    fs::path icon = target.parent_path() / kIconFile;
    return std::string("[Desktop Entry]\n") + "Type=Application\n" + "Name=" + kProductName + "\n" +
           "Comment=" + "Звуки и музыка для монтажа в DaVinci Resolve\n" + "Exec=" + exec + "\n" +
           "Path=" + platform::desktop_entry_string(working_folder.string()) + "\n" +
           "Icon=" + platform::desktop_entry_string(icon.string()) + "\n" + "Terminal=false\n" +
           "Categories=AudioVideo;\n" + "StartupNotify=true\n";
}

// Through the record of the program's files: an entry of that name that
// the program did not write is the user's and stays as it is.
void make_link(const fs::path& target, const fs::path& working_folder, const fs::path& link) {
    std::error_code ec;
    if (!fs::is_regular_file(target, ec)) return;
    if (!make_owned_folders(link.parent_path())) return;
    if (!write_owned_file(link, desktop_entry_text(target, working_folder))) return;
    // Executable: desktops start only entries on the desktop they trust.
    ::chmod(link.c_str(), 0755);
}

std::optional<fs::path> start_menu_entry_path() {
    auto data = platform::xdg_data_home();
    if (!data) return std::nullopt;
    return *data / "applications" / kDesktopEntryFile;
}

std::optional<fs::path> desktop_link_path() {
    auto desktop = platform::desktop_dir();
    if (!desktop) return std::nullopt;
    return *desktop / kDesktopEntryFile;
}

InstalledState read_installed() {
    InstalledState state;
    state.version = platform::registry_get_sz(kUninstallKey, "DisplayVersion");
    if (auto dir = platform::registry_get_sz(kAppKey, "")) {
        std::error_code ec;
        if (!dir->empty() && fs::exists(fs::symlink_status(fs::path(*dir) / kProgramFile, ec)))
            state.dir = *dir;
    }
    return state;
}

bool same_install_folder(const std::string& a, const std::string& b) {
    return components(a) == components(b);
}

std::string default_install_folder() {
    auto local = platform::local_app_data();
    if (!local) return {};
    return (*local / "Corvanta Studio").string();
}

Result<std::string> resolve_install_folder(const std::string& typed) {
    // Never the working folder by accident.
    if (typed.empty()) return fail(kNoFolderText);
    if (typed == "~" || typed.starts_with("~/")) {
        auto home = platform::home_dir();
        if (!home || !home->is_absolute()) return fail(kRelativeFolderText);
        std::string out = home->string();
        while (out.size() > 1 && out.back() == '/') out.pop_back();
        return out + typed.substr(1);
    }
    if (!fs::path(typed).is_absolute()) return fail(kRelativeFolderText);
    return typed;
}

Status run_install(const std::string& typed, Mode mode, const ProgressFn& progress,
                   const std::function<void()>& waiting) {
    auto report = [&](double f) {
        if (progress) progress(f);
    };
    auto resolved = resolve_install_folder(typed);
    if (!resolved) return fail(resolved.error());
    const std::string folder = *resolved;
    const fs::path dir(folder);
    const fs::path program = dir / kProgramFile;

    if (mode == Mode::install) {
        stop_running_program(program, true, waiting);
    } else if (!wait_unlocked(program, 100, std::chrono::milliseconds(100))) {
        stop_running_program(program, false, waiting);
    }
    (void)wait_unlocked(program, 30, std::chrono::milliseconds(100));

    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir, ec)) return fail(kNoAccessText);
    report(0.04);

    fs::path program_part = program;
    program_part += ".part";
    auto program_fd = open_part(program_part, 0755);
    if (!program_fd) return fail(kNoAccessText);

    // An installer whose end was changed or cut has no payload to trust.
    auto image = installer_payload();
    if (!image) {
        ::close(*program_fd);
        return fail(damaged_installer_text(image.error()));
    }
    auto info = read_payload_info();
    if (!info) {
        ::close(*program_fd);
        return fail(info.error());
    }
    ProgressWriter writer(info->exe_bytes, progress);

    // Every file of the stream goes to "<name>.part" first; nothing is
    // renamed over an old file until the whole stream has been checked.
    std::vector<PartFile> done;
    PartFile current;
    ArchiveReader reader;
    reader.open_file = [&](const std::string& name, uint32_t file_mode) -> Status {
        fs::path target = dir / name;
        fs::path part = target;
        part += ".part";
        if (name == kProgramFile && done.empty() && *program_fd >= 0) {
            current = {target, part, *program_fd, {}};
            *program_fd = -1;
            if (::fchmod(current.fd, file_mode) != 0) return fail(os_error_text(errno));
            return {};
        }
        for (const auto& d : done)
            if (d.target == target) return fail("файл повторяется в архиве");
        if (target.parent_path() != dir) {
            std::error_code made;
            fs::create_directories(target.parent_path(), made);
            if (made) return fail(made.message());
        }
        auto fd = open_part(part, file_mode);
        if (!fd) return fail(fd.error());
        current = {target, part, *fd, {}};
        return {};
    };
    reader.write = [&](std::string_view bytes) { return current.write(bytes); };
    auto abandon_done = [&] {
        for (auto& d : done) d.abandon();
    };
    reader.close_file = [&]() -> Status {
        if (auto c = current.end_writing(); !c) return c;
        done.push_back(current);
        current = {};
        return {};
    };
    auto decoded = xz_decode(image->stream, [&](std::string_view bytes) -> Status {
        if (auto f = reader.feed(bytes); !f) return f;
        writer.accepted(bytes.size());
        return {};
    });
    if (decoded) decoded = reader.finish();
    if (!decoded) {
        // The old program stays untouched; the temporary files stay until
        // the next run truncates them.
        current.abandon();
        abandon_done();
        if (*program_fd >= 0) ::close(*program_fd);
        return fail(damaged_installer_text(decoded.error()));
    }
    // The uninstaller goes with the stream's files: synced and renamed with
    // them, so that one sync of the folder makes the whole release durable.
    auto give_up = [&](Status why) {
        abandon_done();
        for (const auto& d : done) ::unlink(d.part.c_str());
        return why;
    };
    const fs::path uninstaller = dir / kUninstallerFile;
    for (const auto& d : done)
        if (d.target == uninstaller)
            return give_up(fail(damaged_installer_text("файл повторяется в архиве")));
    {
        fs::path part = uninstaller;
        part += ".part";
        auto fd = open_part(part, 0755);
        if (!fd) return give_up(fail(fd.error()));
        done.push_back({uninstaller, part, *fd, {}});
        auto w = done.back().write_all(image->uninstaller);
        if (w) w = done.back().end_writing();
        if (!w) return give_up(w);
    }
    for (auto& d : done)
        if (auto f = d.finish(); !f) return give_up(f);

    if (!wait_unlocked(program, 20, std::chrono::milliseconds(150)))
        return give_up(fail(kStillRunningText));
    // The modules first, the program last: each rename replaces its file in
    // one step, so there is always a whole program file in place.
    std::stable_partition(done.begin(), done.end(),
                          [&](const PartFile& f) { return f.target != program; });
    for (const auto& f : done) {
        if (::rename(f.part.c_str(), f.target.c_str()) != 0) return fail(os_error_text(errno));
    }
    // The renames themselves last past a crash only once the folders are synced.
    std::vector<fs::path> folders;
    for (const auto& f : done)
        if (std::find(folders.begin(), folders.end(), f.target.parent_path()) == folders.end())
            folders.push_back(f.target.parent_path());
    for (const auto& f : folders)
        if (auto s = sync_folder(f); !s) return s;
    report(0.93);

    if (mode == Mode::install && std::getenv("CV_SETUP_TEST") == nullptr) {
        if (auto menu = start_menu_entry_path()) make_link(program, dir, *menu);
        if (auto desk = desktop_link_path()) make_link(program, dir, *desk);
    }
    report(0.97);

    if (mode == Mode::update) {
        auto installed = read_installed();
        if (!installed.dir || !same_install_folder(*installed.dir, folder)) {
            report(1.0);
            return {};
        }
    }

    // Each key is written once (and not at all when it holds these values):
    // every write of the key file is a sync of its own.
    if (auto v = platform::registry_set_values(kAppKey, {{"", RegistryValue::Type::sz, folder, 0}});
        !v)
        return v;
    auto again = read_payload_info();
    const Payload payload = again ? *again : *info;
    const std::string uninstall_string = "\"" + (dir / kUninstallerFile).string() + "\"";
    const std::pair<const char*, std::string> texts[] = {
        {"DisplayName", kProductName},         {"DisplayIcon", (dir / kIconFile).string()},
        {"DisplayVersion", payload.version},   {"Publisher", "Corvanta"},
        {"URLInfoAbout", kProductUrl},         {"InstallLocation", folder},
        {"UninstallString", uninstall_string}, {"QuietUninstallString", uninstall_string + " /S"},
    };
    std::vector<RegistryValue> values;
    for (const auto& [name, text] : texts)
        values.push_back({name, RegistryValue::Type::sz, text, 0});
    const uint64_t size_kib = (payload.exe_bytes + image->uninstaller.size()) >> 10;
    const std::pair<const char*, uint32_t> numbers[] = {
        {"EstimatedSize", static_cast<uint32_t>(size_kib)}, {"NoModify", 1}, {"NoRepair", 1}};
    for (const auto& [name, n] : numbers)
        values.push_back({name, RegistryValue::Type::dword, {}, n});
    if (auto v = platform::registry_set_values(kUninstallKey, values); !v) return v;
    report(1.0);
    return {};
}

}  // namespace cv::setup
