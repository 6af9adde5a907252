#include "subs/editor.h"

#include <fcntl.h>
#include <unistd.h>

#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "core/files.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/text.h"
#include "modules/helper.h"
#include "platform/line_child.h"
#include "platform/process.h"
#include "service/http.h"
#include "service/identity.h"
#include "subs/engine.h"
#include "subs/placement.h"
#include "subs/project.h"
#include "subs/queue.h"
#include "subs/styles.h"

namespace cv::subs {

namespace {

std::mutex g_limits_mu;
EditorLimits g_limits;

EditorLimits limits() {
    std::lock_guard lock(g_limits_mu);
    return g_limits;
}

// The engine process of one editor. Reaped exactly once, by whoever first
// sees it end or stops it.
struct EditorProc {
    pid_t pid = -1;
    std::mutex mu;
    bool reaped = false;

    bool ended() {
        std::lock_guard lock(mu);
        if (!reaped && platform::try_wait_process(pid)) reaped = true;
        return reaped;
    }
    void stop() {
        std::lock_guard lock(mu);
        if (reaped) return;
        platform::kill_process_tree(pid);
        platform::wait_process(pid);
        reaped = true;
    }
};

struct Entry {
    std::shared_ptr<EditorProc> proc;
    uint16_t port = 0;
    uint64_t serial = 0;  // which start made it: a follower follows one entry only
};

struct Editors {
    std::mutex mu;
    std::map<std::string, Entry, std::less<>> map;
    uint64_t next_serial = 1;
    std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> opening;
};
Editors& editors() {
    static Editors e;
    return e;
}

std::optional<Entry> find_entry(std::string_view id) {
    std::lock_guard lock(editors().mu);
    auto it = editors().map.find(id);
    if (it == editors().map.end()) return std::nullopt;
    return it->second;
}

// Takes the entry out only when it is still the one made by `serial`.
std::shared_ptr<EditorProc> take_entry(std::string_view id, std::optional<uint64_t> serial) {
    std::lock_guard lock(editors().mu);
    auto it = editors().map.find(id);
    if (it == editors().map.end()) return nullptr;
    if (serial && it->second.serial != *serial) return nullptr;
    auto proc = it->second.proc;
    editors().map.erase(it);
    return proc;
}

std::shared_ptr<std::mutex> open_lock(const std::string& id) {
    std::lock_guard lock(editors().mu);
    auto& m = editors().opening[id];
    if (!m) m = std::make_shared<std::mutex>();
    return m;
}

void install_stopper() {
    static std::once_flag once;
    std::call_once(once, [] {
        modules::set_helper_engine_stopper(modules::HelperEngine::subs_editors, &stop_subs_editors);
    });
}

bool exists_entry(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

std::optional<fs::path> editor_log(const fs::path& root) {
    std::error_code ec;
    fs::create_directories(root, ec);
    fs::path log = root / "subs.log";
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return std::nullopt;
    ::close(fd);
    return log;
}

// Reads the engine's output for the engine's whole life, so it never blocks
// on a full pipe; the first valid port line goes to `port`.
void read_editor_output(int fd, std::shared_ptr<std::promise<std::optional<uint16_t>>> port) {
    install_thread_signal_stack();
    bool sent = false;
    // Output that is no text ends the reading (the engine is not ours).
    (void)platform::read_lines(fd, {}, [&](std::string_view line) {
        if (!is_valid_utf8(line)) return false;
        if (!sent)
            if (auto p = parse_port_line(line)) {
                port->set_value(*p);
                sent = true;
            }
        return true;
    });
    ::close(fd);
    if (!sent) port->set_value(std::nullopt);
}

// The text of edit/status.json; empty when missing, unreadable or not UTF-8.
std::string status_text(const fs::path& file) {
    auto bytes = read_file(file);
    if (!bytes || !is_valid_utf8(*bytes)) return {};
    return std::move(*bytes);
}

Json status_object(std::string_view text) {
    auto v = json::parse(text);
    if (!v || !v->is_object()) return nullptr;
    return json::without_marks(std::move(*v));
}

// Turns the editor's status into the project's state and events, for as
// long as the entry made by `serial` stays (and at least follower_min).
void follow_editor(fs::path dir, std::string id, uint64_t serial) {
    install_thread_signal_stack();
    const fs::path file = dir / "edit" / "status.json";
    const auto began = std::chrono::steady_clock::now();
    std::string last;
    for (;;) {
        const EditorLimits lim = limits();
        std::this_thread::sleep_for(lim.follow_every);
        auto entry = find_entry(id);
        const bool mine = entry && entry->serial == serial;
        std::string text = mine ? status_text(file) : std::string();
        if (!text.empty() && text != last) {
            last = text;
            Json status = status_object(text);
            const Json* state = member(status, "state");
            const std::string word = state && state->is_string() ? state->get<std::string>() : "";
            if (word == "render") {
                const Json* pct = member(status, "pct");
                double p = pct && pct->is_number() ? pct->get<double>() : 0;
                update_project_json(dir, [](Json& r) { r["state"] = "render"; });
                emit_subs_progress(id, "edit_render", p, "");
            } else if (word == "error") {
                update_project_json(dir, [](Json& r) { r["state"] = "done"; });
                emit_subs_progress(id, "edit_error", 0, text_key(status, "error"));
            } else if (word == "done") {
                update_project_json(dir, [](Json& r) {
                    r["state"] = "done";
                    r["err"] = "";
                });
                if (text_key(read_project_json(dir), "kind") == "timeline" &&
                    job_event_target_set())
                    place_subs_as_made(id, dir, false);
                emit_subs_progress(id, "done", 1, "edit");
            }
        }
        if (!mine && std::chrono::steady_clock::now() - began > lim.follower_min) return;
    }
}

void close_thread(std::string id, fs::path status) {
    install_thread_signal_stack();
    const auto began = std::chrono::steady_clock::now();
    for (;;) {
        const EditorLimits lim = limits();
        if (std::chrono::steady_clock::now() - began >= lim.close_for) break;
        if (!find_entry(id)) break;
        Json s = status_object(status_text(status));
        if (text_key(s, "state") != "render") break;
        std::this_thread::sleep_for(lim.close_every);
    }
    stop_subs_editor(id);
}

bool start_thread(const char* what, const std::string& id, auto&& fn) {
    try {
        std::thread(std::forward<decltype(fn)>(fn)).detach();
        return true;
    } catch (const std::system_error& e) {
        app_log("subs: " + id + " — " + what + " не запустился: " + e.what());
        return false;
    }
}

}  // namespace

void set_editor_limits_for_tests(const EditorLimits& l) {
    std::lock_guard lock(g_limits_mu);
    g_limits = l;
}

std::optional<uint16_t> parse_port_line(std::string_view raw) {
    std::string_view line = trim_space(raw);
    if (line.size() <= 4 || line.substr(0, 5) != "PORT ") return std::nullopt;
    std::string_view rest = trim_space(line.substr(5));
    if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
    if (rest.empty() || rest.size() > 5) return std::nullopt;
    uint32_t v = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    if (v > 65535) return std::nullopt;
    return static_cast<uint16_t>(v);
}

Result<uint16_t> start_subs_editor(const std::string& id, const fs::path& dir) {
    install_stopper();
    if (!exists_entry(dir / "job" / "job.json")) return fail("no_job");
    auto engine = locate_subs_engine();
    if (!engine) return fail("no_engine");
    auto root = studio_data_dir();
    if (!root) return fail("no_styles");
    // The engine draws its built-in style itself; any other comes from the
    // downloaded catalogue.
    const bool builtin =
        is_builtin_look(text_key(read_json_file(dir / "job" / "job.json"), "look"));
    if (!builtin && !exists_entry(*root / "subs" / "catalog.tsv")) return fail("no_styles");
    std::string media = text_key(read_project_json(dir), "media");
    if (media.empty() || !exists_entry(fs::path(media))) media = "-";
    std::error_code ec;
    fs::remove(dir / "edit" / "status.json", ec);
    fs::create_directories(dir / "edit", ec);
    auto log = editor_log(*root);

    platform::SpawnOptions o;
    o.argv.push_back(engine->program.string());
    for (const auto& a : engine->args) o.argv.push_back(a);
    o.argv.push_back("editor");
    o.argv.push_back((dir / "job").string());
    o.argv.push_back((dir / "edit").string());
    o.argv.push_back((*root / "subs").string());
    o.argv.push_back(media);
    o.cwd = engine->cwd;
    o.env_set["CS_STUDIO_TOKEN"] = job_event_target_set() ? service::stored_auth_token() : "";
    o.env_set["CS_STUDIO_API"] = service::service_base() + "/";
    o.env_set["PYTHONUTF8"] = "1";
    o.env_set["PYTHONIOENCODING"] = "utf-8";
    o.below_normal_priority = false;  // the user waits on it
    o.pipe_stdin = false;
    o.pipe_stdout = true;
    o.pipe_stderr = false;
    o.stderr_file = log ? *log : fs::path("/dev/null");
    auto child = platform::spawn_process(o);
    if (!child) return fail("spawn: " + child.error());
    auto proc = std::make_shared<EditorProc>();
    proc->pid = child->pid;
    if (child->stdout_fd < 0) {
        proc->stop();
        return fail("stdout");
    }

    auto port = std::make_shared<std::promise<std::optional<uint16_t>>>();
    auto got = port->get_future();
    int fd = child->stdout_fd;
    if (!start_thread("читатель редактора", id, [fd, port] { read_editor_output(fd, port); })) {
        ::close(fd);
        proc->stop();
        return fail("no_port");
    }
    std::optional<uint16_t> p;
    if (got.wait_for(limits().port_wait) == std::future_status::ready) p = got.get();
    if (!p) {
        proc->stop();
        return fail("no_port");
    }
    std::shared_ptr<EditorProc> replaced;
    {
        std::lock_guard lock(editors().mu);
        auto& slot = editors().map[id];
        replaced = slot.proc;
        slot = Entry{proc, *p, editors().next_serial++};
    }
    // A replaced editor is stopped, never left running unreachable.
    if (replaced && replaced != proc) replaced->stop();
    return *p;
}

Result<Json> open_subs_editor(const std::string& id) {
    note_job_event_target();
    auto dir = project_dir(id);
    if (!dir) return fail(dir.error());
    // Two opens of one project start one engine.
    auto serialise = open_lock(id);
    std::lock_guard opening(*serialise);
    Json out = Json::object();
    if (auto e = find_entry(id); e && !e->proc->ended()) {
        out["port"] = e->port;
        return out;
    }
    stop_subs_editor(id);
    auto port = start_subs_editor(id, *dir);
    if (!port) return fail(port.error());
    auto e = find_entry(id);
    if (e) {
        fs::path d = *dir;
        uint64_t serial = e->serial;
        start_thread("наблюдатель редактора", id,
                     [d, id, serial] { follow_editor(d, id, serial); });
    }
    out["port"] = *port;
    return out;
}

Status close_subs_editor(const std::string& id) {
    auto dir = project_dir(id);
    if (!dir) return fail(dir.error());
    fs::path status = *dir / "edit" / "status.json";
    if (!start_thread("закрытие редактора", id, [id, status] { close_thread(id, status); }))
        stop_subs_editor(id);
    return {};
}

void stop_subs_editor(const std::string& id) {
    if (auto proc = take_entry(id, std::nullopt)) proc->stop();
}

bool stop_subs_editors() {
    std::vector<std::string> ids;
    {
        std::lock_guard lock(editors().mu);
        for (const auto& [id, e] : editors().map) ids.push_back(id);
    }
    for (const auto& id : ids) stop_subs_editor(id);
    return !ids.empty();
}

Result<Json> subs_edit_api(const std::string& id, const std::string& path, const Json& body) {
    if (path != "/api/preview" && path != "/api/status" && path != "/api/state" &&
        path != "/api/apply")
        return fail("bad path");
    auto entry = find_entry(id);
    if (!entry) return fail("closed");
    // An ended editor's port may belong to another program by now.
    if (entry->proc->ended()) {
        take_entry(id, entry->serial);
        return fail("closed");
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(entry->port) + path;
    service::HttpClient client =
        service::make_client("", std::chrono::milliseconds(0), limits().request_timeout);
    client.use_system_proxy = false;
    auto reply = body.is_null()
                     ? service::http_get(client, url)
                     : service::http_post(client, url, "application/json", json::dump(body));
    if (!reply) return fail("closed");
    auto value = json::parse(reply->body);
    if (!value) return fail(value.error());
    Json v = json::without_marks(std::move(*value));
    if (reply->status >= 200 && reply->status <= 299) return v;
    const Json* e = member(v, "error");
    if (e && e->is_string()) return fail(e->get<std::string>());
    return fail("error");
}

std::optional<uint16_t> editor_port_for_tests(const std::string& id) {
    auto e = find_entry(id);
    if (!e) return std::nullopt;
    return e->port;
}

}  // namespace cv::subs
