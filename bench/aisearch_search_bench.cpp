// A text search through the program's command row against the search
// service stand-in, which answers at once, beside one raw write and read on
// a pipe of a second copy of the same stand-in: the difference is what the
// program itself adds (request ids, the waiting table, the reader thread).
#include <poll.h>
#include <unistd.h>

#include <string>

#include "aisearch/test_support.h"
#include "bench/bench.h"
#include "commands/command_table.h"
#include "platform/process.h"

using namespace cv;

namespace {

const cmd::Row* find_row(std::string_view name) {
    for (const auto& row : cmd::all_command_rows())
        if (row.name == name) return &row;
    return nullptr;
}

// One reply line from the raw pipe.
bool read_line(int fd, std::string& buffer) {
    while (true) {
        size_t nl = buffer.find('\n');
        if (nl != std::string::npos) {
            buffer.erase(0, nl + 1);
            return true;
        }
        char chunk[8192];
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<size_t>(n));
    }
}

}  // namespace

int main() {
    aisearch::testing::AiWorld world;
    // The stand-in's request log would cost both sides a file write.
    world.env.set("CV_FAKE_AI_LOG", std::nullopt);
    for (int i = 0; i < 50; ++i) world.sound("pack/whoosh " + std::to_string(i) + ".wav");

    const cmd::Row* search = find_row("sfx_ai_search");
    if (!search) return 1;
    const Json args = json::parse(R"({"text":"whoosh air","limit":10,"fast":true})").value();
    auto through_program = [&] {
        auto r = search->run(cmd::Call{"sfx_ai_search", "main", args});
        if (r) return;
        // A failed search is no measurement.
        std::fprintf(stderr, "search failed: %s\n", r.error().c_str());
        std::exit(1);
    };
    through_program();

    // The raw pipe: the same stand-in started by hand with the service's environment.
    platform::SpawnOptions o;
    o.argv = {(world.helper_dir / "lbhelper").string(), "serve"};
    o.env_set = {
        {"CS_DATA", world.data_root.string()}, {"PYTHONUTF8", "1"}, {"PYTHONIOENCODING", "utf-8"}};
    o.pipe_stdin = true;
    o.pipe_stdout = true;
    o.pipe_stderr = false;
    o.below_normal_priority = true;
    auto raw = platform::spawn_process(o);
    if (!raw) return 1;
    std::string buffer;
    uint64_t id = 1u << 30;
    bool raw_ok = true;
    auto raw_pipe = [&] {
        const std::string line =
            R"({"cmd":"search","text":"whoosh air","limit":10,"qx":null,"id":)" +
            std::to_string(++id) + "}\n";
        raw_ok = raw_ok && platform::write_to_pipe(raw->stdin_fd, line) &&
                 read_line(raw->stdout_fd, buffer);
    };

    const auto p = bench::time_pair(bench::rounds(300), through_program, raw_pipe);
    ::close(raw->stdin_fd);
    platform::wait_process(raw->pid);
    if (!raw_ok) return 1;
    bench::report("aisearch_text_search", p, "-", "raw write and read on the same stand-in's pipe");
    bench::report("aisearch_added_ms", p.value - p.floor, "ms", 1.0, "<=1",
                  "the goal: 1 ms over the raw pipe");
    return 0;
}
