#pragma once
// Child processes: hidden, below-normal priority (nice 10), own process
// group, piped standard streams. The tree of a child is killed through its
// process group and a walk of /proc. The groups of the program's children
// are listed to a watchdog outside the program (a shell reading a pipe from
// it), which kills them when the pipe's far end closes: when the program has
// gone, a kill -9 included.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace cv::platform {

struct SpawnOptions {
    std::vector<std::string> argv;               // argv[0] is the program (PATH is searched)
    std::map<std::string, std::string> env_set;  // added to / replacing the parent's environment
    std::vector<std::string> env_unset;
    std::optional<std::filesystem::path> cwd;
    bool below_normal_priority = true;
    bool pipe_stdin = false;
    bool pipe_stdout = true;
    bool pipe_stderr = true;
    std::optional<std::filesystem::path> stderr_file;  // append standard error here instead
    bool die_with_parent = true;                       // PR_SET_PDEATHSIG
    bool new_session = false;  // setsid: no terminal, group or session of ours
    // The child's process group (the child and whatever it starts, which
    // PR_SET_PDEATHSIG does not reach) is killed when the program ends,
    // however it ends. Off only for what must outlive the program (a
    // program the installer starts, a desktop handler).
    bool group_ends_with_program = true;
};

struct Child {
    pid_t pid = -1;
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
};

Result<Child> spawn_process(const SpawnOptions& options);

// Waits for the child; its exit code, or 128 + signal number.
int wait_process(pid_t pid);
// Exit code when it has ended, none while it runs.
std::optional<int> try_wait_process(pid_t pid);
// Its exit code once it has ended, none when `deadline` came first. Woken
// the moment it ends (a process descriptor), not by looking every so often.
std::optional<int> wait_process_until(pid_t pid, std::chrono::steady_clock::time_point deadline);

struct RunOutput {
    int exit_code = -1;
    bool timed_out = false;  // killed (with its tree) at the time-out
    std::string out;
    std::string err;
};
// Runs to the end or to the time-out, collecting both streams.
Result<RunOutput> run_process(const SpawnOptions& options, std::chrono::milliseconds timeout);

// Kills the child's process group and every descendant found under /proc
// (SIGKILL; the owner still reaps the child itself).
void kill_process_tree(pid_t pid);

// The processes whose parent is `pid`, from /proc.
std::vector<pid_t> child_pids(pid_t pid);

// Every process below `pid` (children, grandchildren, ...), from /proc.
std::vector<pid_t> descendant_pids(pid_t pid);

// Processes by executable name, from /proc.
std::vector<pid_t> find_processes_by_name(const std::string& name);

struct RunningExecutable {
    pid_t pid = -1;
    std::filesystem::path exe;  // the process's executable file
};
// The lowest-numbered process whose executable file is named `name` and
// still exists as a regular file (a deleted one does not count); none when
// no such process runs. An error when the process list cannot be read.
Result<std::optional<RunningExecutable>> first_process_by_executable(std::string_view name);

// The lowest-numbered process whose executable file is one of `paths`
// (compared after resolving links) and still exists; none when no such
// process runs. An error when the process list cannot be read.
Result<std::optional<RunningExecutable>> first_process_by_executable_path(
    const std::vector<std::filesystem::path>& paths);

// Every process (this one left out) whose executable is the file `path`,
// also when that file has since been replaced or deleted (the kernel then
// names it "<path> (deleted)"); in pid order. Empty when none runs or the
// process list cannot be read.
std::vector<pid_t> processes_by_executable_path(const std::filesystem::path& path);

// When the process started, in Unix seconds; 0 when unknown.
int64_t process_start_time(pid_t pid);

// Where spawn_process finds the program `name` on the PATH (a name with a
// slash is taken as it is); none when it is not there.
std::optional<std::string> find_on_path(const std::string& name);

// Absolute path of the running program file.
Result<std::filesystem::path> running_program_path();

// Writes all of `data` to `fd` (a child's pipe); a closed pipe answers false
// instead of raising SIGPIPE.
bool write_to_pipe(int fd, std::string_view data);

// Reads `fd` (a child's pipe) to its end, then closes it.
std::string read_to_end_and_close(int fd);

// A kill-on-close group of children, the stand-in for a job object. While
// an assigned child runs the program is a child subreaper, so descendants
// orphaned by it stay below the program (and in the child's process group)
// instead of moving to init. Every assigned child must lead its own process
// group (as spawn_process makes it). From any thread.
void job_assign(pid_t pid);
// The assigned child has ended (its owner reaped it): adoption stops when no
// assigned child runs, and adopted processes that have ended are reaped.
void job_release(pid_t pid);
// Kills every process in an assigned child's group (orphans keep the group
// when they move to the program), then reaps what it can.
void job_kill_all();

// The system's text for an errno value: "<text> (os error N)".
std::string os_error_text(int error_number);

}  // namespace cv::platform
