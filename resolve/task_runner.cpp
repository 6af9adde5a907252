#include "resolve/task_runner.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <mutex>
#include <thread>

#include "core/files.h"
#include "core/json_member.h"
#include "core/log.h"
#include "core/number_text.h"
#include "core/text.h"
#include "platform/process.h"
#include "resolve/bridge_tasks.h"
#include "resolve/folders.h"
#include "resolve/scripts.h"

namespace cv::resolve {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using json::member;
using json::text_of;

std::mutex g_limits_mutex;
RunnerLimits g_limits;

RunnerLimits limits() {
    std::lock_guard lock(g_limits_mutex);
    return g_limits;
}

std::atomic<bool> g_busy{false};
std::atomic<int64_t> g_last_kick{0};

// Clears the busy flag on every way out.
struct BusyGuard {
    ~BusyGuard() { g_busy.exchange(false); }
};

int64_t unix_secs() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string task_id_now() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return std::to_string(ms);
}

std::optional<std::string> read_text(const fs::path& p) {
    auto r = read_file(p);
    if (!r) return std::nullopt;
    return *r;
}

// Line values never carry a line break or a tab: each becomes a space.
std::string line_safe(std::string s) {
    for (char& c : s) {
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    }
    return s;
}

double number_member(const Json& obj, std::string_view key, double when_missing) {
    const Json* v = member(obj, key);
    return v && v->is_number() ? v->get<double>() : when_missing;
}

std::string first_line(std::string_view text) {
    auto lf = text.find('\n');
    std::string line(text.substr(0, lf));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// The host started from outside with "-l lua <script>": normal priority,
// standard input and error discarded, standard output captured.
Result<platform::Child> start_host(const fs::path& host, const fs::path& script) {
    platform::SpawnOptions options;
    options.argv = {host.string(), "-l", "lua", script.string()};
    options.below_normal_priority = false;
    options.pipe_stdout = true;
    options.pipe_stderr = false;
    options.stderr_file = "/dev/null";
    return platform::spawn_process(options);
}

// Starts the bridge from outside: Resolve runs, the heartbeat is stale.
// True once the bridge beats again.
bool kick(const fs::path& folder) {
    const RunnerLimits lim = limits();
    int64_t now = unix_secs();
    int64_t last = g_last_kick.load();
    if (last != 0 && now - last < lim.kick_spacing_secs) return false;
    // Stored before trying: a second caller meanwhile gives up at once.
    if (!g_last_kick.compare_exchange_strong(last, now)) return false;

    auto fusion = fusion_dir();
    if (!fusion) return false;
    std::error_code ec;
    fs::path corvanta = *fusion / "Corvanta";
    if (!fs::is_regular_file(corvanta / "autostart.lua", ec)) return false;
    auto resolve = find_resolve_process();
    if (!resolve) return false;
    auto host = fuscript_candidates(resolve->exe);
    if (!host) return false;
    fs::path script = corvanta / "kick.lua";
    place_fusion_file(script, kick_lua());

    auto child = start_host(*host, script);
    if (!child) {
        app_log("davinci: fuscript не запустился: " + child.error());
        return false;
    }
    // Read while waiting so a chatty host can never block on a full pipe.
    std::string output;
    std::thread reader(
        [&output, fd = child->stdout_fd] { output = platform::read_to_end_and_close(fd); });
    const bool exited =
        platform::wait_process_until(child->pid, std::chrono::steady_clock::now() + lim.kick_host)
            .has_value();
    if (!exited) {
        platform::kill_process_tree(child->pid);
        platform::wait_process(child->pid);
    }
    reader.join();

    bool sent = output.find("CV_KICK_OK") != std::string::npos;
    app_log(std::string("davinci: мост молчал — просьба запустить его через fuscript: ") +
            (sent ? "отправлена" : "DaVinci не пустил"));
    if (!sent) return false;
    auto wait_began = std::chrono::steady_clock::now();
    for (;;) {
        if (heartbeat_fresh(folder, 5)) return true;
        if (std::chrono::steady_clock::now() - wait_began > lim.kick_heartbeat) return false;
        std::this_thread::sleep_for(200ms);
    }
}

Result<std::string> clip_line(const Json& clip) {
    if (!clip.is_object()) return fail("bad_args");
    const Json* file = member(clip, "file");
    const Json* frame = member(clip, "frame");
    const Json* frames = member(clip, "frames");
    if (!file || !file->is_string() || !frame || !frame->is_number() || !frames ||
        !frames->is_number()) {
        return fail("bad_args");
    }
    double fr = frame->get<double>(), len = frames->get<double>();
    if (!(fr >= 0) || !(len >= 1)) return fail("bad_args");
    std::string path = file->get<std::string>();
    if (path.find_first_of("\r\n\t") != std::string::npos || !fs::path(path).is_absolute()) {
        return fail("bad_args");
    }
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return fail("no_file");
    auto whole = [](double v) { return std::to_string(static_cast<uint64_t>(std::round(v))); };
    return "CLIP=" + whole(fr) + "\t" + whole(len) + "\t" + path + "\n";
}

Result<std::string> title_line(const Json& title) {
    auto num = [&](std::string_view key) { return number_member(title, key, 0.0); };
    double frames = std::round(num("frames"));
    if (!(frames >= 1)) return fail("bad_args");
    double frame = num("frame");
    if (frame < 0) return fail("bad_args");
    frame = std::round(frame);
    double rgb[3] = {1, 1, 1};
    if (const Json* color = member(title, "color"); color && color->is_array()) {
        for (size_t i = 0; i < 3 && i < color->size(); ++i) {
            if ((*color)[i].is_number()) rgb[i] = (*color)[i].get<double>();
        }
    }
    std::string line = "TITLE=";
    const double numbers[] = {frame,       frames,         num("d_l1"),     num("d_acc"),
                              num("d_l3"), num("l1_size"), num("acc_size"), rgb[0],
                              rgb[1],      rgb[2]};
    for (double n : numbers) line += plain_number(n) + "\t";
    line += task_line_value(title, "l1") + "\t" + task_line_value(title, "acc") + "\t" +
            task_line_value(title, "l3") + "\n";
    return line;
}

// task_result.json as its record; none when unreadable or not of its form.
std::optional<TaskResult> read_result_record(const fs::path& folder) {
    auto raw = read_task_result(folder);
    if (!raw) return std::nullopt;
    auto r = json::decode<TaskResult>(*raw);
    if (!r) return std::nullopt;
    return std::move(*r);
}

// A task the bridge has not taken is withdrawn, so it can never run after
// its caller was told it failed. The bridge takes a task by moving task.txt
// to task_run.txt: when task.txt is already gone, the bridge has it.
bool withdraw_task(const fs::path& folder, std::string_view id) {
    std::error_code ec;
    auto text = read_text(folder / "task.txt");
    if (text && first_line(*text) == "ID=" + std::string(id) &&
        fs::remove(folder / "task.txt", ec)) {
        return true;
    }
    auto taken = read_text(folder / "task_run.txt");
    return !(taken && first_line(*taken) == "ID=" + std::string(id));
}

}  // namespace

void set_runner_limits_for_tests(const RunnerLimits& l) {
    std::lock_guard lock(g_limits_mutex);
    g_limits = l;
}

void reset_kick_clock_for_tests() {
    g_last_kick.exchange(0);
}

bool heartbeat_fresh(const fs::path& folder, int64_t max_age_secs) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(60ms);
        auto text = read_text(folder / "heartbeat.txt");
        if (!text) continue;
        std::string t(trim_ascii(*text));
        std::string_view digits = t;
        if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(), ::isdigit)) continue;
        uint64_t beat = 0;
        auto r = std::from_chars(digits.data(), digits.data() + digits.size(), beat);
        if (r.ec != std::errc()) continue;
        // Compared unsigned: a huge number lies in the future, never wraps.
        const uint64_t now = static_cast<uint64_t>(std::max<int64_t>(unix_secs(), 0));
        const uint64_t age = beat >= now ? 0 : now - beat;
        return max_age_secs >= 0 && age <= static_cast<uint64_t>(max_age_secs);
    }
    return false;
}

std::optional<Json> read_task_result(const fs::path& folder) {
    auto text = read_text(folder / "task_result.json");
    if (!text) return std::nullopt;
    auto parsed = json::parse(*text);
    // The bridge passes Resolve's bytes through; a file name that is not
    // UTF-8 must not make the answer unreadable.
    if (!parsed && !cv::is_valid_utf8(*text)) parsed = json::parse(cv::utf8_lossy(*text));
    if (!parsed) return std::nullopt;
    return json::without_marks(*parsed);
}

bool davinci_bridge_alive() {
    auto folder = bridge_dir();
    return folder && heartbeat_fresh(*folder, 5) && resolve_running();
}

Status wake_bridge(const fs::path& folder) {
    if (!resolve_running()) return fail("resolve_closed");
    if (heartbeat_fresh(folder, 5) || kick(folder)) return {};
    return fail(resolve_running() ? "bridge_offline" : "resolve_closed");
}

Result<std::string> build_task_text(std::string_view command, const Json& args,
                                    std::string_view id) {
    std::string text = "ID=" + std::string(id) + "\nCMD=" + std::string(command) + "\n";
    auto add = [&text](std::string_view key, const std::string& value) {
        text += std::string(key) + "=" + value + "\n";
    };
    if (std::string name(trim_ascii(text_of(args, "name"))); !name.empty())
        add("NAME", line_safe(name));

    const Json* track = member(args, "track");
    bool has_track = false;
    if (track && track->is_number()) {
        add("TRACK", json::dump(*track));
        has_track = true;
    } else if (track && track->is_string() && !track->get_ref<const std::string&>().empty()) {
        add("TRACK", line_safe(track->get<std::string>()));
        has_track = true;
    }
    if (!has_track &&
        (command == "subs_remove" || command == "subs_replace" || command == "audio_remove")) {
        return fail("bad_args");
    }
    if (auto tl = text_of(args, "timeline"); !tl.empty()) add("TL", line_safe(tl));
    if (auto path = text_of(args, "path"); !path.empty()) add("PATH", line_safe(path));

    const Json* clips = member(args, "clips");
    size_t clip_count = 0;
    if (clips && clips->is_array()) {
        for (const auto& c : *clips) {
            auto line = clip_line(c);
            if (!line) return fail(line.error());
            text += *line;
            ++clip_count;
        }
    }
    if (clip_count == 0 &&
        (command == "subs_place" || command == "subs_sync" || command == "audio_place")) {
        return fail("bad_args");
    }
    if (const Json* remove = member(args, "remove"); remove && remove->is_array()) {
        for (const auto& r : *remove) {
            if (r.is_string() && !r.get_ref<const std::string&>().empty()) {
                add("REMOVE", line_safe(r.get<std::string>()));
            }
        }
    }
    for (const char* key : {"tpl", "tbin", "drb"}) {
        if (auto v = text_of(args, key); !v.empty()) {
            std::string upper(key);
            std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
            add(upper, line_safe(v));
        }
    }
    if (const Json* keep = member(args, "keep"); keep && keep->is_boolean() && keep->get<bool>()) {
        add("KEEP", "1");
    }
    if (const Json* fonts = member(args, "fonts"); fonts && fonts->is_array()) {
        for (const auto& f : *fonts) {
            if (f.is_string() && !f.get_ref<const std::string&>().empty() &&
                fs::path(f.get<std::string>()).is_absolute()) {
                add("FONT", line_safe(f.get<std::string>()));
            }
        }
    }
    const Json* titles = member(args, "titles");
    size_t title_count = 0;
    if (titles && titles->is_array()) {
        for (const auto& t : *titles) {
            auto line = title_line(t.is_object() ? t : Json::object());
            if (!line) return fail(line.error());
            text += *line;
            ++title_count;
        }
    }
    if (title_count == 0 && command == "subs_titles") return fail("bad_args");
    text += "END=1\n";
    return text;
}

Result<Json> run_bridge_task(std::string_view command, Json args) {
    if (!is_bridge_task(command)) return fail("bad_args");
    auto folder_r = bridge_dir();
    if (!folder_r) return fail("offline");
    const fs::path folder = *folder_r;
    const RunnerLimits lim = limits();

    if (!heartbeat_fresh(folder, 5)) {
        if (!resolve_running()) return fail("offline");
        if (!kick(folder)) return fail("offline");
    }
    if (!resolve_running()) return fail("offline");

    if (g_busy.exchange(true)) return fail("busy");
    BusyGuard guard;

    // The bridge may still work on a task whose caller stopped waiting.
    // A bridge takes a task by moving it to task_run.txt; an older copy that
    // predates that runs it from task.txt.
    if (auto previous = read_result_record(folder);
        previous && !previous->id.empty() && previous->state == "run") {
        const std::string mark = "ID=" + previous->id;
        for (const char* name : {"task_run.txt", "task.txt"}) {
            auto text = read_text(folder / name);
            if (text && first_line(*text) == mark) return fail("busy");
        }
    }

    const std::string id = task_id_now();
    auto text = build_task_text(command, args, id);
    if (!text) return fail(text.error());
    // The bridge reads task.txt whole into Resolve's Lua.
    if (text->size() > kMaxTaskBytes) return fail("bad_args");

    // Whole or not at all: the bridge takes task.txt as soon as it appears.
    if (auto wrote = write_file_atomic(folder / "task.txt", *text); !wrote)
        return fail(wrote.error());

    auto began = std::chrono::steady_clock::now();
    bool seen_running = false;
    for (;;) {
        std::this_thread::sleep_for(100ms);
        if (auto result = read_result_record(folder); result && result->id == id) {
            if (result->state == "done") {
                if (result->ok) return std::move(result->data);
                const std::string error = result->error.value_or("resolve");
                const std::string message = result->msg.value_or("");
                app_log("davinci_cmd " + std::string(command) + ": " + error + " " + message);
                if (error == "resolve" && !message.empty()) return fail(message);
                return fail(error);
            }
            seen_running = true;
        }
        auto elapsed = std::chrono::steady_clock::now() - began;
        if (seen_running) {
            if (!heartbeat_fresh(folder, lim.running_silence_secs)) return fail("timeout");
        } else if (elapsed > lim.take) {
            const char* code = heartbeat_fresh(folder, 5) ? "no_answer" : "offline";
            if (withdraw_task(folder, id)) return fail(code);
            seen_running = true;  // the bridge took it just now
        }
        if (elapsed > lim.total) return fail("timeout");
    }
}

}  // namespace cv::resolve
