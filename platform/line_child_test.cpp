// Line-read children: line ends, the last unterminated line, and the limit
// on a child that hangs with its output open or closed; the line reader's
// own ends (closed, stopped, silent, past its deadline).
#include "platform/line_child.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace cv::platform {
namespace {

SpawnOptions shell(const std::string& script) {
    SpawnOptions o;
    o.argv = {"/bin/sh", "-c", script};
    o.pipe_stderr = false;
    o.stderr_file = "/dev/null";
    return o;
}

TEST(LineChild, HandsOverEveryLine) {
    std::vector<std::string> lines;
    auto run = run_line_child(shell("printf 'a\\r\\nb\\n\\nlast'"), std::chrono::seconds(20),
                              [&](std::string_view l) { lines.emplace_back(l); });
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "", "last"}));
}

// The child's standard input is fed from a thread of its own while its
// lines are read, and closed after; a child that leaves before reading it
// all costs the feed a failed write, not the program.
TEST(LineChild, FeedsTheChildsInputBesideItsLines) {
    const std::string big(1 << 20, 'x');
    struct Case {
        const char* script;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"read a; echo \"got $a\"; wc -c | tr -d ' '", {"got hello", std::to_string(big.size())}},
        {"echo early", {"early"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto o = shell(c.script);
        o.pipe_stdin = true;
        std::vector<std::string> lines;
        bool fed = false;
        auto run = run_line_child(
            o, std::chrono::seconds(60), [&](std::string_view l) { lines.emplace_back(l); },
            [&](int fd) { fed = write_to_pipe(fd, "hello\n") && write_to_pipe(fd, big); });
        EXPECT_TRUE(run.started);
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(lines, c.want);
        if (c.want.size() == 2) {
            EXPECT_TRUE(fed);
        }
    }
}

// A child whose answer is in is ended then, with what it started, rather
// than waited for; one that ends by itself is not counted as stopped.
TEST(LineChild, EndsTheChildOnceItsAnswerIsIn) {
    struct Case {
        const char* script;
        bool stopped;
    };
    const Case cases[] = {
        {"echo working; echo answer; sleep 600 & wait", true},
        {"echo working; echo done", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        std::vector<std::string> lines;
        auto run = run_line_child_until(shell(c.script), std::chrono::seconds(300),
                                        [&](std::string_view l) {
                                            lines.emplace_back(l);
                                            return l != "answer";
                                        });
        EXPECT_TRUE(run.started);
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.stopped, c.stopped);
        EXPECT_EQ(lines.size(), 2u);
    }
}

TEST(LineChild, LongOutputArrivesWhole) {
    size_t n = 0, bytes = 0;
    run_line_child(shell("i=0; while [ $i -lt 3000 ]; do echo 0123456789abcdef; i=$((i+1)); done"),
                   std::chrono::seconds(30), [&](std::string_view l) {
                       ++n;
                       bytes += l.size();
                   });
    EXPECT_EQ(n, 3000u);
    EXPECT_EQ(bytes, 3000u * 16);
}

TEST(LineChild, LimitEndsAHangingChildAndItsTree) {
    struct Case {
        const char* what;
        std::string script;
    } cases[] = {
        {"output open", "echo $$; sleep 600 & wait"},
        {"output closed", "echo $$; exec >/dev/null; sleep 600"},
    };
    using std::chrono::milliseconds;
    for (const auto& c : cases) {
        // A loaded machine may not start the shell within the short limit:
        // then a longer one, until a run has shown its pid.
        std::string pid;
        for (milliseconds limit : {milliseconds(300), milliseconds(3000), milliseconds(30000)}) {
            auto started = std::chrono::steady_clock::now();
            auto run = run_line_child(shell(c.script), limit,
                                      [&](std::string_view l) { pid = std::string(l); });
            EXPECT_TRUE(run.timed_out) << c.what;
            EXPECT_LT(std::chrono::steady_clock::now() - started,
                      std::max<milliseconds>(limit * 10, std::chrono::seconds(10)))
                << c.what;
            if (!pid.empty()) break;
        }
        ASSERT_FALSE(pid.empty()) << c.what;
        EXPECT_NE(::kill(std::stoi(pid), 0), 0) << c.what;
    }
}

TEST(LineChild, ReaderEndsAsItsLimitsSay) {
    using namespace std::chrono_literals;
    using ms = std::chrono::milliseconds;
    struct Case {
        const char* what;
        std::string bytes;
        bool close_output;
        std::optional<ms> silence, deadline;  // the deadline counted from the read's start
        std::optional<std::string> stop_at;   // the line whose answer is false
        LinesEnd end;
        std::vector<std::string> lines;
    } cases[] = {
        {"closed", "a\r\n\nlast", true, {}, {}, {}, LinesEnd::ended, {"a", "", "last"}},
        {"stopped", "a\nb\nc\n", true, {}, {}, "b", LinesEnd::stopped, {"a", "b"}},
        {"a stop on the last line", "a\nb", true, {}, {}, "b", LinesEnd::ended, {"a", "b"}},
        {"silent", "a\npart", false, 150ms, {}, {}, LinesEnd::silent, {"a"}},
        {"deadline", "a\n", false, 10s, 150ms, {}, LinesEnd::timed_out, {"a"}},
    };
    for (const auto& c : cases) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ASSERT_EQ(::write(fds[1], c.bytes.data(), c.bytes.size()),
                  static_cast<ssize_t>(c.bytes.size()));
        if (c.close_output) ::close(fds[1]);
        LineLimits limits{.silence = c.silence, .deadline = std::nullopt};
        if (c.deadline) limits.deadline = std::chrono::steady_clock::now() + *c.deadline;
        std::vector<std::string> lines;
        auto end = read_lines(fds[0], limits, [&](std::string_view l) {
            lines.emplace_back(l);
            return !c.stop_at || l != *c.stop_at;
        });
        EXPECT_EQ(end, c.end) << c.what;
        EXPECT_EQ(lines, c.lines) << c.what;
        ::close(fds[0]);
        if (!c.close_output) ::close(fds[1]);
    }
}

// A line far longer than one read, arriving in pieces that cut it (and its
// "\r\n") anywhere, comes whole; so do the short lines around it.
TEST(LineChild, ReaderJoinsALongLineFromManyReads) {
    const std::string long_line(3'000'001, 'x');
    const std::string bytes = "first\n" + long_line + "\r\nb\n\nlast";
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread writer([&] {
        size_t at = 0, piece = 1;
        while (at < bytes.size()) {
            const size_t n = std::min(piece, bytes.size() - at);
            ASSERT_EQ(::write(fds[1], bytes.data() + at, n), static_cast<ssize_t>(n));
            at += n;
            piece = piece * 7 % 20011 + 1;  // uneven pieces, some of one byte
        }
        ::close(fds[1]);
    });
    std::vector<std::string> lines;
    auto end = read_lines(fds[0], {}, [&](std::string_view l) {
        lines.emplace_back(l);
        return true;
    });
    writer.join();
    ::close(fds[0]);
    EXPECT_EQ(end, LinesEnd::ended);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "first");
    EXPECT_EQ(lines[1].size(), long_line.size());
    EXPECT_EQ(lines[1], long_line);
    EXPECT_EQ(lines[2], "b");
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[4], "last");
}

TEST(LineChild, ProgramThatCannotStart) {
    SpawnOptions o;
    o.argv = {"/nonexistent/program"};
    auto run = run_line_child(o, std::chrono::seconds(1), [](std::string_view) {});
    EXPECT_FALSE(run.started);
}

}  // namespace
}  // namespace cv::platform
