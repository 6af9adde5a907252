// The footage library as the user waits for it.
//   --program <port> <secret> <tree>...: a running headless program driven
//         through its page server (POST /__ipc/invoke, events from
//         /__ipc/events), each tree in turn (10,000 and 100,000 files):
//     scan: footage_add_source until the "footage-state" event says the
//           scan is over with every item in, against `find -printf
//           "%s %T@ %p\n"` and `fdfind -u` over the same tree (one process
//           each, output to /dev/null, in turns); the source is removed
//           after each round, so each is a first scan.
//     rescan: footage_rescan of the loaded, unchanged tree until that event,
//           against the same find.
//     items: footage_items, the whole reply read, against the same find.
//     Goal: within 1.2x of find; fdfind (paths only, in parallel) stands
//     beside the scan for reference.
//   --watch <tree>: in this process, a clip written into a watched source of
//         that tree until its "footage-items" event (goal: under 1500 ms),
//         and the CPU the watcher spends while nothing changes (goal: none
//         to speak of, under a thousandth of a core).
#include <httplib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench.h"
#include "core/events.h"
#include "core/json.h"
#include "core/json_writer.h"
#include "footage/library.h"
#include "footage/scan.h"
#include "footage/state.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "footage_bench: %s\n", why.c_str());
    std::exit(1);
}

void run(const std::vector<std::string>& argv) {
    cv::bench::run_or_exit("footage_bench", argv);
}

std::vector<std::string> find_of(const std::string& root) {
    return {"find", root, "-printf", "%s %T@ %p\n"};
}

// The files below `root` as find counts them.
size_t count_files(const std::string& root) {
    size_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
         it.increment(ec))
        if (it->is_regular_file(ec) && it->path().filename().string()[0] != '.') ++n;
    return n;
}

// The program through its page server, as the page calls it, and the
// footage states its event stream carries.
class Program {
  public:
    Program(int port, std::string secret)
        : calls_("127.0.0.1", port), events_("127.0.0.1", port), headers_{{"X-CV-Secret", secret}} {
        calls_.set_keep_alive(true);
        calls_.set_tcp_nodelay(true);
        calls_.set_read_timeout(std::chrono::minutes(10));
        events_.set_read_timeout(std::chrono::hours(1));
        reader_ = std::thread([this] { read_events(); });
        std::unique_lock lock(mu_);
        if (!cv_.wait_for(lock, std::chrono::seconds(30), [&] { return connected_ || ended_; }) ||
            !connected_)
            die("the event stream did not open");
    }
    ~Program() {
        {
            std::lock_guard lock(mu_);
            stopping_ = true;
        }
        events_.stop();
        reader_.join();
    }

    // One call; its reply's text. A call that fails or answers an error ends
    // the benchmark: its figures would not be a working program's.
    std::string call(const std::string& cmd, const cv::Json& args) {
        cv::Json body = {{"cmd", cmd}, {"args", args}, {"window", "main"}};
        auto r = calls_.Post("/__ipc/invoke", headers_, body.dump(), "application/json");
        if (!r) die(cmd + ": no reply (" + httplib::to_string(r.error()) + ")");
        if (r->status != 200 || r->body.rfind("{\"ok\":true", 0) != 0)
            die(cmd + ": " + std::to_string(r->status) + " " + r->body.substr(0, 300));
        return std::move(r->body);
    }

    // One call whose reply is only read and looked at, as a page's fetch
    // takes it in: into a buffer kept from the last call, not a string
    // grown (and its pages faulted in anew) with each call, which would time
    // the bench's own client beside a floor whose output goes to /dev/null.
    // The reply's size.
    size_t call_read(const std::string& cmd, const cv::Json& args) {
        httplib::Request req;
        req.method = "POST";
        req.path = "/__ipc/invoke";
        req.headers = headers_;
        req.set_header("Content-Type", "application/json");
        req.body = cv::Json({{"cmd", cmd}, {"args", args}, {"window", "main"}}).dump();
        read_.clear();
        req.content_receiver = [&](const char* data, size_t n, uint64_t, uint64_t) {
            read_.append(data, n);
            return true;
        };
        auto r = calls_.send(req);
        if (!r) die(cmd + ": no reply (" + httplib::to_string(r.error()) + ")");
        if (r->status != 200 || read_.rfind("{\"ok\":true", 0) != 0 || read_.back() != '}')
            die(cmd + ": " + std::to_string(r->status) + " " + read_.substr(0, 300));
        return read_.size();
    }

    // The count of footage states seen so far.
    size_t states_seen() {
        std::lock_guard lock(mu_);
        return states_.size();
    }

    // Waits for a state after the first `after` that says a scan runs, and
    // a later one that says none does with at least `total` items.
    void wait_scan_over(size_t after, uint64_t total) {
        std::unique_lock lock(mu_);
        bool began = false;
        size_t at = after;
        auto over = [&] {
            for (; at < states_.size(); ++at) {
                if (states_[at].scanning)
                    began = true;
                else if (began && states_[at].total >= total)
                    return true;
            }
            return ended_;
        };
        if (!cv_.wait_for(lock, std::chrono::minutes(10), over) || ended_)
            die("no footage-state said the scan was over");
    }

  private:
    struct State {
        bool scanning = false;
        uint64_t total = 0;
    };

    void read_events() {
        std::string pending;
        auto frame = [&](std::string_view f) {
            constexpr std::string_view kEvent = "event: footage-state\ndata: ";
            if (!f.starts_with(kEvent)) return;
            auto doc = cv::Json::parse(f.substr(kEvent.size()), nullptr, false);
            if (!doc.is_object()) return;
            std::lock_guard lock(mu_);
            states_.push_back({doc.value("scanning", false), doc.value("total", uint64_t{0})});
            cv_.notify_all();
        };
        events_.Get("/__ipc/events?window=main", headers_, [&](const char* data, size_t n) {
            {
                std::lock_guard lock(mu_);
                if (stopping_) return false;
                if (!connected_) {
                    connected_ = true;
                    cv_.notify_all();
                }
            }
            // Only the new bytes are looked through for a frame's end: a
            // frame of a few hundred kilobytes comes in many reads.
            size_t from = pending.size() > 0 ? pending.size() - 1 : 0;
            pending.append(data, n);
            size_t start = 0;
            for (size_t end; (end = pending.find("\n\n", from)) != std::string::npos;
                 start = from = end + 2)
                frame(std::string_view(pending).substr(start, end - start));
            pending.erase(0, start);
            return true;
        });
        std::lock_guard lock(mu_);
        ended_ = true;
        cv_.notify_all();
    }

    httplib::Client calls_, events_;
    httplib::Headers headers_;
    std::string read_;  // call_read's buffer
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<State> states_;
    bool connected_ = false, ended_ = false, stopping_ = false;
    std::thread reader_;
};

std::string size_label(size_t files) {
    return files >= 1000 ? std::to_string(files / 1000) + "k" : std::to_string(files);
}

int bench_program(int port, const std::string& secret, const std::vector<std::string>& trees) {
    if (!cv::bench::on_path("fdfind")) die("fdfind is not installed (scripts/setup.sh)");
    Program program(port, secret);
    const std::string find_name = "find -printf \"%s %T@ %p\" over the same tree";
    for (const auto& tree : trees) {
        const std::string root = fs::absolute(tree).string();
        const size_t files = count_files(root);
        const std::string label = size_label(files);
        const cv::Json source = {{"path", root}};
        const int n = cv::bench::rounds(files > 50'000 ? 5 : 9);
        auto first_scan = [&] {
            const size_t seen = program.states_seen();
            program.call("footage_add_source", source);
            program.wait_scan_over(seen, files);
        };
        auto forget = [&] { program.call("footage_remove_source", source); };
        // Each round's scan is a first one: the source is removed after it
        // (not timed). One unmeasured round first, then the three in turns.
        std::vector<double> took, by_find, by_fd;
        for (int i = 0; i <= n; ++i) {
            double t0 = cv::bench::now_ms();
            first_scan();
            const double scan_ms = cv::bench::now_ms() - t0;
            forget();
            t0 = cv::bench::now_ms();
            run(find_of(root));
            const double find_ms = cv::bench::now_ms() - t0;
            t0 = cv::bench::now_ms();
            run({"fdfind", "-u", ".", root});
            const double fd_ms = cv::bench::now_ms() - t0;
            if (i == 0) continue;
            took.push_back(scan_ms), by_find.push_back(find_ms), by_fd.push_back(fd_ms);
        }
        const double scan_ms = cv::bench::median(took);
        cv::bench::report("footage_scan_" + label + "_vs_find", scan_ms, "ms",
                          cv::bench::median(by_find), "<=1.2",
                          find_name + " (footage_add_source until the scan's state event)");
        cv::bench::report("footage_scan_" + label + "_vs_fdfind", scan_ms, "ms",
                          cv::bench::median(by_fd), "-",
                          "fdfind -u (paths only, all cores; for reference)");

        first_scan();  // loaded for the rescan and the listing
        auto rescan = cv::bench::time_pair(
            n,
            [&] {
                const size_t seen = program.states_seen();
                program.call("footage_rescan", cv::Json::object());
                program.wait_scan_over(seen, files);
            },
            [&] { run(find_of(root)); });
        cv::bench::report(
            "footage_rescan_" + label + "_vs_find", rescan, "<=1.2",
            find_name + " (footage_rescan of the unchanged tree until its state event)");
        size_t reply = 0;
        auto items = cv::bench::time_pair(
            n, [&] { reply = program.call_read("footage_items", cv::Json::object()); },
            [&] { run(find_of(root)); });
        std::fprintf(stderr, "footage_items over %zu files: %zu bytes\n", files, reply);
        cv::bench::report("footage_items_" + label + "_vs_find", items, "<=1.2",
                          find_name + " (footage_items, the whole reply)");
        forget();
    }
    return 0;
}

double rusage_ms(int who) {
    rusage u{};
    ::getrusage(who, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// The CPU of every thread but the calling one: the measuring thread's own
// wake-ups are the bench's cost, not the watcher's.
double others_cpu_ms() {
    const double own = rusage_ms(RUSAGE_THREAD);  // first: the process's sum includes it
    return rusage_ms(RUSAGE_SELF) - own;
}

// The watcher in this process: the footage state in a temporary home, the
// tree as its one source, events caught as they are sent.
int bench_watch(const fs::path& tree) {
    char tmpl[] = "/tmp/cv-footage-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) die("no temporary folder");
    const std::string home = tmpl;
    ::setenv("APPDATA", (home + "/roaming").c_str(), 1);
    ::setenv("LOCALAPPDATA", (home + "/local").c_str(), 1);
    std::mutex mu;
    std::condition_variable cv;
    std::string wanted;
    bool seen = false;
    cv::set_event_sink([&](std::string_view name, const cv::Json& payload, std::string_view) {
        if (name != "footage-items") return;
        const cv::Json tree = cv::json::expand(payload);
        std::lock_guard lock(mu);
        for (const auto& i : tree["items"])
            if (i["path"] == wanted) seen = true;
        cv.notify_all();
    });
    const std::string root = fs::absolute(tree).string();
    if (auto added = cv::footage::add_source(root, std::nullopt); !added) die(added.error());
    cv::footage::wait_footage_scans_idle(std::chrono::minutes(10));
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the watches are in place

    const int n = cv::bench::rounds(5);
    std::vector<double> took;
    for (int i = 0; i < n; ++i) {
        auto file =
            fs::absolute(tree) / "Foley" / "pack 0000" / ("new " + std::to_string(i) + ".mov");
        {
            std::lock_guard lock(mu);
            wanted = file.string();
            seen = false;
        }
        double t0 = cv::bench::now_ms();
        {
            std::FILE* f = std::fopen(file.c_str(), "w");
            if (!f) die("cannot write " + file.string());
            std::fputs("frames", f);
            std::fclose(f);
        }
        std::unique_lock lock(mu);
        if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return seen; }))
            die("no footage-items event for " + file.string());
        took.push_back(cv::bench::now_ms() - t0);
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::seconds(3));  // its re-check passes
        fs::remove(file);
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    cv::bench::report("footage_change_to_items", cv::bench::median(took), "ms", 1500, "<1",
                      "the goal itself: 1.5 s");
    // The changes above leave an index of 100,000 items to write (seconds of
    // work): wait for it, then take the median of a few windows, so a late
    // write in one of them is not counted as idle cost.
    for (int i = 0; i < 300 && cv::footage::with_footage(
                                   [](cv::footage::FootageStore& s) { return s.index_dirty; });
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::vector<double> windows;
    for (int i = 0; i < 3; ++i) {
        double c0 = others_cpu_ms(), w0 = cv::bench::now_ms();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        windows.push_back(std::max(0.0, others_cpu_ms() - c0) / ((cv::bench::now_ms() - w0) / 1e3));
    }
    double per_s = cv::bench::median(windows);
    cv::bench::report("footage_idle_watcher_cpu", per_s, "ms/s", 1, "<1",
                      "the goal itself: a thousandth of a core with no change");
    std::error_code ec;
    fs::remove_all(home, ec);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && std::strcmp(argv[1], "--program") == 0)
        return bench_program(std::atoi(argv[2]), argv[3], {argv + 4, argv + argc});
    if (argc == 3 && std::strcmp(argv[1], "--watch") == 0) return bench_watch(argv[2]);
    std::fprintf(stderr,
                 "usage: footage_bench --program <port> <secret> <tree>...\n"
                 "       footage_bench --watch <tree>\n");
    return 2;
}
