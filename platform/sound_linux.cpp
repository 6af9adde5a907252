#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/process.h"
#include "platform/sound.h"
#include "platform/thread_stack.h"

namespace cv::platform {

namespace {

struct SoundState {
    std::mutex mu;
    SoundHook hook;
};
SoundState& sound_state() {
    static SoundState s;
    return s;
}

std::optional<std::string> find_player() {
    const char* path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (const char* name : {"pw-play", "paplay", "aplay"}) {
        size_t start = 0;
        while (start <= dirs.size()) {
            size_t end = dirs.find(':', start);
            if (end == std::string::npos) end = dirs.size();
            std::string dir = dirs.substr(start, end - start);
            start = end + 1;
            if (dir.empty()) continue;
            std::filesystem::path p = std::filesystem::path(dir) / name;
            if (::access(p.c_str(), X_OK) == 0) return p.string();
        }
    }
    return std::nullopt;
}

}  // namespace

void set_sound_hook(SoundHook hook) {
    auto& s = sound_state();
    std::lock_guard lock(s.mu);
    s.hook = std::move(hook);
}

Status play_wav_async(const std::filesystem::path& file) {
    SoundHook hook;
    {
        auto& s = sound_state();
        std::lock_guard lock(s.mu);
        hook = s.hook;
    }
    if (hook) return hook(file);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec))
        return fail("no such sound file: " + file.string());
    auto player = find_player();
    if (!player) return fail("no WAV player (pw-play, paplay or aplay) found");
    SpawnOptions opts;
    opts.argv = {*player, file.string()};
    if (player->ends_with("aplay")) opts.argv.insert(opts.argv.begin() + 1, "-q");
    opts.below_normal_priority = false;
    opts.pipe_stdout = false;
    opts.pipe_stderr = false;
    auto child = spawn_process(opts);
    if (!child) return fail(child.error());
    // Reap the player in the background so it never lingers as a zombie.
    pid_t pid = child->pid;
    try {
        std::thread([pid] {
            install_thread_signal_stack();
            (void)wait_process(pid);
        }).detach();
    } catch (const std::system_error&) {
        (void)wait_process(pid);
    }
    return {};
}

}  // namespace cv::platform
