#include "resolve/fuscript_once.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/files.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/process.h"
#include "resolve/folders.h"

namespace cv::resolve {

namespace {

std::atomic<int64_t> g_time_limit_ms{15000};

// The one-message channel between the reader thread and the caller.
struct Mailbox {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<std::vector<std::string>> lines;
};

std::string nanos_now() {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return std::to_string(ns < 0 ? 0 : ns);
}

}  // namespace

void set_fuscript_time_limit_for_tests(std::chrono::milliseconds limit) {
    g_time_limit_ms = limit.count();
}

std::vector<std::string> output_lines(std::string_view bytes) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t lf = bytes.find('\n', start);
        size_t end = lf == std::string_view::npos ? bytes.size() : lf;
        std::string line = cv::utf8_lossy(bytes.substr(start, end - start));
        while (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    return lines;
}

Result<std::vector<std::string>> run_fuscript_once(std::string_view snippet) {
    auto resolve = find_resolve_process();
    if (!resolve) return fail("closed");
    auto host = fuscript_candidates(resolve->exe);
    if (!host) return fail("nofuscript");
    auto root = studio_data_dir();
    if (!root) return fail("disk");
    std::error_code ec;
    fs::path folder = *root / "davinci";
    fs::create_directories(folder, ec);
    if (ec) return fail("disk");
    fs::path file = folder / ("once_" + nanos_now() + ".lua");
    if (!write_file_direct(file, snippet)) return fail("disk");

    platform::SpawnOptions options;
    options.argv = {host->string(), "-l", "lua", file.string()};
    options.below_normal_priority = false;
    options.pipe_stdout = true;
    options.pipe_stderr = false;
    options.stderr_file = "/dev/null";
    auto child = platform::spawn_process(options);
    if (!child) {
        fs::remove(file, ec);
        app_log("davinci_once: " + child.error());
        return fail("nofuscript");
    }

    auto box = std::make_shared<Mailbox>();
    int fd = child->stdout_fd;
    std::thread([box, fd] {
        std::string bytes = platform::read_to_end_and_close(fd);
        std::lock_guard lock(box->mutex);
        box->lines = output_lines(bytes);
        box->ready.notify_one();
    }).detach();

    std::optional<std::vector<std::string>> lines;
    {
        std::unique_lock lock(box->mutex);
        box->ready.wait_for(lock, std::chrono::milliseconds(g_time_limit_ms.load()),
                            [&] { return box->lines.has_value(); });
        if (box->lines) lines = std::move(box->lines);
    }
    if (!platform::try_wait_process(child->pid)) {
        platform::kill_process_tree(child->pid);
        platform::wait_process(child->pid);
    }
    fs::remove(file, ec);

    if (!lines) return fail("timeout");
    for (const auto& line : *lines) {
        if (line.rfind("E noscript", 0) == 0) return fail("noscript");
    }
    return *lines;
}

}  // namespace cv::resolve
