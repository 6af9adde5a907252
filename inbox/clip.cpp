#include "inbox/clip.h"

#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/base64.h"
#include "core/events.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/text.h"
#include "footage/state.h"
#include "inbox/ops.h"
#include "inbox/places.h"
#include "inbox/project.h"
#include "inbox/refresh.h"
#include "inbox/wayland_clip.h"
#include "platform/clipboard.h"
#include "platform/process.h"
#include "platform/walk.h"

namespace cv::inbox {

namespace {

std::mutex g_knobs_mu;
WatcherWaits g_waits;
SnipLimits g_snip;

WatcherWaits waits() {
    std::lock_guard lock(g_knobs_mu);
    return g_waits;
}
SnipLimits snip_limits() {
    std::lock_guard lock(g_knobs_mu);
    return g_snip;
}

void put_le64(std::string& s, uint64_t v) {
    for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

uint64_t siphash13(std::string_view head, std::string_view body) {
    static const unsigned char key[16] = {};
    uint64_t out = 0;
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
    EVP_MAC_CTX* ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    if (ctx) {
        unsigned int size = 8, c_rounds = 1, d_rounds = 3;
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_SIZE, &size),
            OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
            OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
            OSSL_PARAM_construct_end(),
        };
        unsigned char digest[8] = {};
        size_t len = 0;
        if (EVP_MAC_init(ctx, key, sizeof key, params) &&
            EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(head.data()), head.size()) &&
            EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(body.data()), body.size()) &&
            EVP_MAC_final(ctx, digest, &len, sizeof digest) && len == 8)
            for (int i = 0; i < 8; ++i) out |= uint64_t(digest[i]) << (8 * i);
    }
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    return out;
}

std::string sha256(std::string_view bytes) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
    return std::string(reinterpret_cast<const char*>(d), sizeof d);
}

// A screenshot tool that saved its own file a moment ago: the inbox lists
// that file, so the copied picture is not saved twice.
bool fresh_screenshot_file(uint64_t now) {
    for (const auto& dir : screenshot_dirs()) {
        platform::WalkOptions opt;
        opt.max_depth = 0;
        opt.symlinks = platform::Symlinks::skip;
        opt.detail = platform::WalkDetail::size_and_time;
        bool found = false;
        (void)platform::walk_tree(dir, opt, [&](const platform::WalkEntry& e) {
            if (e.type != platform::EntryType::file || !is_footage_file(e.name))
                return platform::Visit::next;
            if (e.mtime_sec < 0) return platform::Visit::next;
            uint64_t t = static_cast<uint64_t>(e.mtime_sec);
            if (t >= now || now - t < 5) {
                found = true;
                return platform::Visit::stop;
            }
            return platform::Visit::next;
        });
        if (found) return true;
    }
    return false;
}

bool clip_saving_off() {
    return footage::with_footage([](footage::FootageStore& s) { return s.conf.inbox.clip_off; });
}

Status write_all(const std::string& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return fail(platform::os_error_text(errno));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) {
            int e = errno;
            ::close(fd);
            return fail(platform::os_error_text(e));
        }
        done += static_cast<size_t>(w);
    }
    if (::close(fd) != 0) return fail(platform::os_error_text(errno));
    return {};
}

}  // namespace

uint64_t picture_sig(std::string_view png) {
    std::string head;
    put_le64(head, 1);
    put_le64(head, png.size());
    return siphash13(head, png);
}

uint64_t no_picture_sig() {
    std::string head;
    put_le64(head, 0);
    return siphash13(head, {});
}

Json clip_image() {
    auto png = clipboard_png();
    if (!png) return nullptr;
    Json o = Json::object();
    o["sig"] = std::to_string(picture_sig(*png));
    o["png"] = cv::base64_encode(*png);
    return o;
}

void set_watcher_waits_for_tests(WatcherWaits w) {
    std::lock_guard lock(g_knobs_mu);
    g_waits = w;
}

void set_snip_limits_for_tests(SnipLimits limits) {
    std::lock_guard lock(g_knobs_mu);
    g_snip = limits;
}

std::string clip_file_name(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H-%M-%S", &local);
    return std::string("Скрин ") + buf + ".png";
}

WatcherState start_watcher() {
    WatcherState st;
    st.handled = clipboard_changes();
    return st;
}

std::optional<std::string> watcher_step(WatcherState& st) {
    uint64_t seq = clipboard_changes();
    if (seq == st.handled) return std::nullopt;
    st.handled = seq;  // every change is considered once
    if (clip_saving_off()) return std::nullopt;
    auto png = clipboard_png();
    if (!png) return std::nullopt;
    std::string digest = sha256(*png);
    if (std::find(st.recent.begin(), st.recent.end(), digest) != st.recent.end())
        return std::nullopt;
    st.recent.push_back(std::move(digest));
    if (st.recent.size() > 20) st.recent.pop_front();

    std::this_thread::sleep_for(waits().settle);
    const uint64_t now = inbox_unix_now();
    if (fresh_screenshot_file(now)) return std::nullopt;
    fs::path folder = clip_target_folder();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        app_log("footage: картинку из буфера не сохранить: " + platform::os_error_text(ec.value()));
        return std::nullopt;
    }
    auto path = create_free_file(path_to_string(folder), clip_file_name(std::time(nullptr)));
    if (!path) {
        app_log("footage: картинку из буфера не сохранить: " + path.error());
        return std::nullopt;
    }
    if (auto ok = write_all(*path, *png); !ok) {
        fs::remove(*path, ec);
        app_log("footage: картинку из буфера не сохранить: " + ok.error());
        return std::nullopt;
    }
    app_log("footage: картинка из буфера → " + *path);
    refresh_inbox();
    Json payload = Json::object();
    payload["saved"] = utf8_lossy(*path);
    if (footage::footage_events_ready()) emit_event("footage-inbox", payload);
    return *path;
}

void clipboard_inbox_watcher() {
    WatcherState st = start_watcher();
    for (;;) {
        std::this_thread::sleep_for(waits().poll);
        (void)watcher_step(st);
    }
}

std::vector<std::string> snip_command() {
    if (const char* env = std::getenv("CV_SNIP_COMMAND"); env && *env) {
        std::vector<std::string> argv;
        std::istringstream in(env);
        for (std::string word; in >> word;) argv.push_back(word);
        return argv;
    }
    // Tools that copy a chosen region to the clipboard and end.
    static const std::vector<std::vector<std::string>> kTools = {
        {"gnome-screenshot", "--area", "--clipboard"},
        {"spectacle", "--region", "--background", "--nonotify", "--copy-image"},
        {"flameshot", "gui", "--clipboard"},
        {"xfce4-screenshooter", "--region", "--clipboard"},
    };
    const char* path = std::getenv("PATH");
    for (const auto& tool : kTools) {
        std::istringstream dirs(path ? path : "/usr/bin:/bin");
        for (std::string dir; std::getline(dirs, dir, ':');) {
            if (dir.empty()) continue;
            if (::access((fs::path(dir) / tool[0]).c_str(), X_OK) == 0) return tool;
        }
    }
    return {};
}

uint64_t current_clipboard_sig() {
    auto png = clipboard_png();
    return png ? picture_sig(*png) : no_picture_sig();
}

Result<std::string> snip_wait(uint64_t baseline) {
    const SnipLimits lim = snip_limits();
    std::this_thread::sleep_for(lim.before);
    auto argv = snip_command();
    if (argv.empty()) return fail(std::string("cancel"));
    platform::SpawnOptions opt;
    opt.argv = argv;
    opt.below_normal_priority = false;
    opt.pipe_stdout = false;
    opt.pipe_stderr = false;
    auto child = platform::spawn_process(opt);
    if (!child) return fail(std::string("cancel"));
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    std::optional<Clock::time_point> gone;
    std::optional<std::string> picture;
    bool running = true;
    // The picture is read only when the clipboard tells of a change.
    std::optional<uint64_t> seen;
    while (Clock::now() - start < lim.total) {
        std::this_thread::sleep_for(lim.poll);
        const uint64_t changes = clipboard_changes();
        if (changes != seen) {
            seen = changes;
            if (auto png = clipboard_png(); png && picture_sig(*png) != baseline) {
                picture = std::move(*png);
                break;
            }
        }
        if (running && platform::try_wait_process(child->pid)) running = false;
        if (running) continue;
        if (!gone) gone = Clock::now();
        if (Clock::now() - *gone > lim.grace) break;
    }
    if (running) {
        platform::kill_process_tree(child->pid);
        platform::wait_process(child->pid);
    }
    if (!picture) return fail(std::string("cancel"));
    return cv::base64_encode(*picture);
}

}  // namespace cv::inbox
