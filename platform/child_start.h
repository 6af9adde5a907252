#pragma once
// Starting a child without copying the program, shared by spawn_process and
// spawn_detached. Internal to platform/.
#include <sys/types.h>

namespace cv::platform::detail {

// Runs `fn(arg)` as a child on a stack of its own in this program's memory
// (clone with CLONE_VM | CLONE_VFORK, as posix_spawn does): the caller waits
// until the child calls execve or exits, so no page tables are copied and
// the program takes no copy-on-write faults afterwards. Every signal is
// blocked across the start. The child calls reset_child_handlers() first,
// makes only system calls (errno is the waiting thread's) and ends in
// execve or _exit. Answers the child's pid, or -errno.
pid_t start_child(int (*fn)(void*), void* arg);

// In the child, first: caught signals back to their defaults (a handler is
// the parent's code over the parent's memory), SIGPIPE too.
void reset_child_handlers();
// In the child, just before execve: nothing blocked.
void unblock_child_signals();

}  // namespace cv::platform::detail
