#include "inbox/wayland_clip.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>

#include "core/text.h"
#include "inbox/clip.h"
#include "platform/clipboard.h"
#include "platform/process.h"

namespace cv::inbox {

namespace {

constexpr auto kPasteLimit = std::chrono::seconds(3);
// A BMP file's own header before the bitmap block dib_to_png reads.
constexpr size_t kBmpFileHeader = 14;

std::optional<std::string> paste(std::vector<std::string> args) {
    platform::SpawnOptions opt;
    opt.argv = {"wl-paste"};
    opt.argv.insert(opt.argv.end(), args.begin(), args.end());
    opt.below_normal_priority = false;
    auto r = platform::run_process(opt, kPasteLimit);
    if (!r || r->timed_out || r->exit_code != 0) return std::nullopt;
    return std::move(r->out);
}

// The wl-paste that PATH names where WAYLAND_DISPLAY is set; empty else.
std::string usable_wl_paste() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    if (!display || !*display) return {};
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (dir.empty()) continue;
        const auto file = std::filesystem::path(dir) / "wl-paste";
        std::error_code ec;
        if (std::filesystem::is_regular_file(file, ec) && ::access(file.c_str(), X_OK) == 0)
            return std::string(display) + '\n' + file.string();
    }
    return {};
}

// How the clipboard's changes are learnt of without reading the picture.
// `wl-paste --watch` runs a command at each change of the selection (one
// line to us each time; the picture itself is not read). Where the
// compositor cannot watch (no data-control protocol), the offered types are
// asked first: without a picture among them nothing more is read, and a
// picture that stays the same is read again after growing waits (1, 2, 4 ...
// 32 looks).
struct ClipWatch {
    std::mutex mu;
    std::string key;  // display and wl-paste of the watch
    pid_t pid = -1;
    int fd = -1;
    bool watching = false;  // else polling
    uint64_t changes = 0;
    // Polling.
    std::string types;
    uint64_t sig = 0;
    unsigned skip = 0, wait = 0;
};

ClipWatch& clip_watch() {
    static ClipWatch* w = new ClipWatch;  // its child ends with the program
    return *w;
}

constexpr unsigned kMaxPollWait = 32;

void end_watch(ClipWatch& w) {
    if (w.fd >= 0) ::close(w.fd);
    w.fd = -1;
    if (w.pid > 0) {
        platform::kill_process_tree(w.pid);
        (void)platform::wait_process(w.pid);
    }
    w.pid = -1;
    w.watching = false;
}

// Reads what the watch wrote, waiting at most `wait_ms`; false once it has
// ended.
bool drain_watch(ClipWatch& w, int wait_ms) {
    for (;;) {
        pollfd p{w.fd, POLLIN, 0};
        int r = ::poll(&p, 1, wait_ms);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return true;
        char buf[512];
        ssize_t n = ::read(w.fd, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        for (ssize_t i = 0; i < n; ++i)
            if (buf[i] == '\n') ++w.changes;
        wait_ms = 0;
    }
}

// Starts `wl-paste --watch`; it reports the selection there is at once, so
// that first line is taken here (what is on the clipboard at the start is
// no change). A wl-paste that cannot watch ends at once: polling then.
void start_watch(ClipWatch& w) {
    platform::SpawnOptions opt;
    opt.argv = {"wl-paste", "--watch", "echo", "."};
    opt.below_normal_priority = false;
    opt.pipe_stderr = false;
    auto child = platform::spawn_process(opt);
    if (!child) return;
    w.pid = child->pid;
    w.fd = child->stdout_fd;
    (void)::fcntl(w.fd, F_SETFL, ::fcntl(w.fd, F_GETFL) | O_NONBLOCK);
    const auto deadline = std::chrono::steady_clock::now() + kPasteLimit;
    while (w.changes == 0 && std::chrono::steady_clock::now() < deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (!drain_watch(w, static_cast<int>(std::max<long long>(left.count(), 0)))) {
            end_watch(w);
            return;
        }
    }
    w.watching = true;
}

// Polling: the types first; a picture is read when they change, and when
// they stay after a wait that grows while the picture stays the same.
uint64_t polled_changes(ClipWatch& w) {
    auto types = paste({"--list-types"});
    const bool picture = types && (types->find("image/png") != std::string::npos ||
                                   types->find("image/bmp") != std::string::npos);
    if (!picture) {
        w.types.clear();
        w.sig = no_picture_sig();
        w.skip = w.wait = 0;
        return w.sig;
    }
    if (*types == w.types && w.skip > 0) {
        --w.skip;
        return w.sig;
    }
    auto png = wayland_clipboard_png();
    const uint64_t sig = png ? picture_sig(*png) : no_picture_sig();
    w.wait =
        (*types == w.types && sig == w.sig) ? std::min(std::max(w.wait * 2, 1u), kMaxPollWait) : 0;
    w.skip = w.wait;
    w.types = std::move(*types);
    w.sig = sig;
    return sig;
}

}  // namespace

bool wayland_clipboard_usable() {
    return !usable_wl_paste().empty();
}

std::optional<std::string> wayland_clipboard_png() {
    auto types = paste({"--list-types"});
    if (!types) return std::nullopt;
    bool png = false, bmp = false;
    for_each_line(*types, [&](std::string_view line) {
        line = trim_ascii(line);
        if (line == "image/png") png = true;
        if (line == "image/bmp") bmp = true;
    });
    if (png) {
        auto bytes = paste({"--no-newline", "--type", "image/png"});
        if (bytes && !bytes->empty()) return bytes;
    }
    if (bmp) {
        auto bytes = paste({"--no-newline", "--type", "image/bmp"});
        if (bytes && bytes->size() > kBmpFileHeader && bytes->starts_with("BM"))
            return platform::dib_to_png(std::string_view(*bytes).substr(kBmpFileHeader));
    }
    return std::nullopt;
}

std::optional<std::string> clipboard_png() {
    if (wayland_clipboard_usable()) return wayland_clipboard_png();
    return platform::read_clipboard_png();
}

uint64_t clipboard_changes() {
    const std::string key = usable_wl_paste();
    if (key.empty()) return platform::clipboard_change_count();
    auto& w = clip_watch();
    std::lock_guard lock(w.mu);
    if (key != w.key) {
        end_watch(w);
        w.key = key;
        w.changes = 0;
        w.types.clear();
        w.sig = 0;
        w.skip = w.wait = 0;
        start_watch(w);
    }
    if (w.watching && !drain_watch(w, 0)) end_watch(w);  // polled from now on
    // Apart from the pictures' fingerprints.
    if (w.watching) return 0x5741594c414e44ull ^ (w.changes << 1);
    return polled_changes(w);
}

}  // namespace cv::inbox
