#include <signal.h>
#include <sys/mman.h>

#include <cstddef>

#include "platform/thread_stack.h"

namespace cv::platform {

namespace {

// One thread's alternate signal stack, mapped on first use and unmapped (after
// the kernel is told to stop using it) when the thread ends.
struct ThreadSignalStack {
    static constexpr size_t kSize = 64 * 1024;
    void* base = nullptr;
    ThreadSignalStack() {
        void* p =
            ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return;
        stack_t ss{};
        ss.ss_sp = p;
        ss.ss_size = kSize;
        if (::sigaltstack(&ss, nullptr) != 0) {
            ::munmap(p, kSize);
            return;
        }
        base = p;
    }
    ~ThreadSignalStack() {
        if (!base) return;
        stack_t ss{};
        ss.ss_flags = SS_DISABLE;
        ::sigaltstack(&ss, nullptr);
        ::munmap(base, kSize);
    }
};

}  // namespace

void install_thread_signal_stack() {
    thread_local ThreadSignalStack stack;
    (void)stack;
}

}  // namespace cv::platform
