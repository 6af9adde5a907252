#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "platform/child_start.h"

namespace cv::platform::detail {

namespace {
// The child's frames stay off the waiting caller's stack.
constexpr size_t kChildStack = 256 * 1024;
}  // namespace

pid_t start_child(int (*fn)(void*), void* arg) {
    void* stack = ::mmap(nullptr, kChildStack, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return -errno;
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer dies on a child that shares the program's memory; a
    // copy of the program does the same work, and the caller still waits
    // for the child's execve through its status pipe.
    (void)stack;
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(fn(arg));
#else
    pid_t pid =
        ::clone(fn, static_cast<char*>(stack) + kChildStack, CLONE_VM | CLONE_VFORK | SIGCHLD, arg);
#endif
    const int e = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::munmap(stack, kChildStack);
    return pid < 0 ? -e : pid;
}

void reset_child_handlers() {
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction sa {};
        if (::sigaction(sig, nullptr, &sa) != 0) continue;
        if (sa.sa_handler == SIG_IGN && sig != SIGPIPE) continue;
        if (sa.sa_handler == SIG_DFL && !(sa.sa_flags & SA_SIGINFO)) continue;
        sa = {};
        sa.sa_handler = SIG_DFL;
        ::sigaction(sig, &sa, nullptr);
    }
}

void unblock_child_signals() {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace cv::platform::detail
