#pragma once
// Test helper for "nothing the program starts outlives it": the test binary
// runs again as the program, in one test of its own (`role_test`, which
// starts a job and waits); once the job's process tree has written
// `ready_file`, the program is killed with SIGKILL and /proc is read until
// every process that was below it has ended. The bound only ends the wait
// for one that escaped: the stand-ins run for ten minutes, and on a busy
// machine the watchdog's kill and the exits may take a while to be run.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace cv::testing {

// Whether this run of the test binary is the program to be killed.
inline bool in_program_role() {
    return std::getenv("CV_TEST_PROGRAM_ROLE") != nullptr;
}

// Blocks the program role for good once its job runs (the kill ends it).
[[noreturn]] inline void wait_for_the_kill() {
    for (;;) ::pause();
}

// Running: there and neither a zombie nor dead (an orphan's zombie may wait
// for a parent that never reaps).
inline bool process_runs(pid_t pid) {
    if (::kill(pid, 0) != 0) return false;
    char state = '?';
    if (FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r")) {
        char buf[512];
        size_t n = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        buf[n] = '\0';
        std::string text(buf);
        auto close = text.rfind(')');
        if (close != std::string::npos && close + 2 < text.size()) state = text[close + 2];
    }
    return state != 'Z' && state != 'X';
}

struct ProgramKill {
    bool ready = false;        // the job reached `ready_file`
    std::vector<pid_t> below;  // every process below the program at the kill
    std::vector<pid_t> left;   // those still running at the bound (killed since)
    std::string left_text;     // their command lines, for the failure
};

// A process's command line, its arguments joined by spaces.
inline std::string command_line(pid_t pid) {
    std::string text;
    if (FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), "r")) {
        char buf[512];
        size_t n = std::fread(buf, 1, sizeof buf, f);
        std::fclose(f);
        text.assign(buf, n);
        for (auto& c : text)
            if (c == '\0') c = ' ';
    }
    return text;
}

inline ProgramKill kill_program_during(const std::string& role_test,
                                       const std::filesystem::path& ready_file,
                                       std::map<std::string, std::string> env = {},
                                       std::chrono::milliseconds bound = std::chrono::seconds(60)) {
    ProgramKill r;
    platform::SpawnOptions o;
    std::error_code ec;
    o.argv = {std::filesystem::read_symlink("/proc/self/exe", ec).string(),
              "--gtest_filter=" + role_test};
    env["CV_TEST_PROGRAM_ROLE"] = "1";
    o.env_set = std::move(env);
    // The role runs whole, whichever shard of the suite asked for it.
    o.env_unset = {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_FILTER", "GTEST_OUTPUT"};
    o.pipe_stdout = o.pipe_stderr = false;
    o.below_normal_priority = false;
    auto program = platform::spawn_process(o);
    if (!program) return r;
    // The job's start is the event waited for; the long bound only turns a
    // role that never gets there into a failure.
    for (int i = 0; i < 6000 && !r.ready; ++i) {
        std::error_code size_ec;
        r.ready = std::filesystem::file_size(ready_file, size_ec) > 0 && !size_ec;
        if (!r.ready) {
            if (platform::try_wait_process(program->pid)) return r;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    r.below = platform::descendant_pids(program->pid);
    ::kill(program->pid, SIGKILL);
    (void)platform::wait_process(program->pid);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        r.left.clear();
        for (pid_t p : r.below)
            if (process_runs(p)) r.left.push_back(p);
        if (r.left.empty() || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (pid_t p : r.left) {
        r.left_text += std::to_string(p) + ": " + command_line(p) + "\n";
        ::kill(p, SIGKILL);
    }
    return r;
}

// A stand-in tool at `path` that writes its process id to `ready_file` and
// then runs until killed.
inline void write_waiting_tool(const std::filesystem::path& path,
                               const std::filesystem::path& ready_file) {
    if (FILE* f = std::fopen(path.c_str(), "w")) {
        std::fprintf(f, "#!/bin/sh\necho $$ >> '%s'\nexec sleep 600\n", ready_file.c_str());
        std::fclose(f);
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

}  // namespace cv::testing
