#include "core/memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace cv {

namespace {

// The moment after the last call: the reply that asked is sent and freed.
constexpr auto kSettle = std::chrono::milliseconds(500);

struct Releaser {
    std::mutex mu;
    std::condition_variable cv;
    bool wanted = false;
    std::chrono::steady_clock::time_point due;
};

void run(Releaser& r) {
    std::unique_lock lock(r.mu);
    for (;;) {
        r.cv.wait(lock, [&] { return r.wanted; });
        // Calls meanwhile move the moment on.
        while (std::chrono::steady_clock::now() < r.due) r.cv.wait_until(lock, r.due);
        r.wanted = false;
        lock.unlock();
        ::malloc_trim(0);
        lock.lock();
    }
}

Releaser& releaser() {
    // Never destroyed: its thread waits on it until the process ends.
    static Releaser& r = *[] {
        auto* made = new Releaser;
        std::thread([made] { run(*made); }).detach();
        return made;
    }();
    return r;
}

}  // namespace

void release_freed_memory_soon() {
    auto& r = releaser();
    {
        std::lock_guard lock(r.mu);
        r.wanted = true;
        r.due = std::chrono::steady_clock::now() + kSettle;
    }
    r.cv.notify_all();
}

void advise_huge_pages(const void* data, size_t bytes) {
    constexpr uintptr_t kHuge = 2u << 20;
    const auto from = reinterpret_cast<uintptr_t>(data);
    const uintptr_t start = (from + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (from + bytes) & ~(kHuge - 1);
    if (end > start + kHuge)
        (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

}  // namespace cv
