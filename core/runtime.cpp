#include "core/runtime.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <thread>

#include "core/log.h"

namespace cv {

namespace {

using Job = std::function<void()>;

// A job that throws is a panic of that job only: logged, and the thread goes
// on serving the queue.
void run_guarded(const Job& job) {
    try {
        job();
    } catch (const std::exception& e) {
        log_panic("runtime task", e.what());
    } catch (...) {
        log_panic("runtime task", "unknown exception");
    }
}

// Fixed pool for short asynchronous work.
struct WorkerPool {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<Job> jobs;

    WorkerPool() {
        unsigned n = std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i) {
            try {
                std::thread([this] { serve(); }).detach();
            } catch (const std::system_error&) {
                if (i == 0) panic("failed to spawn thread");
                break;
            }
        }
    }
    void serve() {
        install_thread_signal_stack();
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mu);
                cv.wait(lock, [&] { return !jobs.empty(); });
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            run_guarded(job);
        }
    }
    void push(Job job) {
        {
            std::lock_guard lock(mu);
            jobs.push_back(std::move(job));
        }
        cv.notify_one();
    }
};

// Elastic pool for work that blocks: a new thread whenever no thread is
// idle, up to a high cap; threads idle for a while retire.
struct BlockingPool {
    static constexpr size_t kMaxThreads = 512;
    static constexpr auto kKeepAlive = std::chrono::seconds(10);

    std::mutex mu;
    std::condition_variable cv;
    std::deque<Job> jobs;
    size_t threads = 0;
    size_t idle = 0;

    // A thread counts as idle from its start and between jobs, so a burst of
    // pushes while threads start does not spawn more than it needs.
    void serve() {
        install_thread_signal_stack();
        std::unique_lock lock(mu);
        for (;;) {
            bool woke = cv.wait_for(lock, kKeepAlive, [&] { return !jobs.empty(); });
            --idle;
            if (!woke) {
                --threads;
                return;
            }
            Job job = std::move(jobs.front());
            jobs.pop_front();
            lock.unlock();
            run_guarded(job);
            lock.lock();
            ++idle;
        }
    }
    void push(Job job) {
        std::unique_lock lock(mu);
        jobs.push_back(std::move(job));
        if (idle < jobs.size() && threads < kMaxThreads) {
            ++threads;
            ++idle;
            try {
                std::thread([this] { serve(); }).detach();
            } catch (const std::system_error&) {
                --threads;
                --idle;
                if (threads == 0) {
                    lock.unlock();
                    panic("failed to spawn thread");
                }
            }
        }
        lock.unlock();
        cv.notify_one();
    }
};

WorkerPool& workers() {
    static WorkerPool* pool = new WorkerPool;  // threads outlive static destruction
    return *pool;
}
BlockingPool& blocking() {
    static BlockingPool* pool = new BlockingPool;
    return *pool;
}

}  // namespace

void spawn_task(std::function<void()> job) {
    workers().push(std::move(job));
}

void spawn_blocking(std::function<void()> job) {
    blocking().push(std::move(job));
}

Result<std::string> spawn_app_task(std::function<Result<std::string>()> job) {
    auto promise = std::make_shared<std::promise<Result<std::string>>>();
    auto done = promise->get_future();
    spawn_blocking([promise, job = std::move(job)] {
        try {
            promise->set_value(job());
        } catch (const std::exception& e) {
            log_panic("spawn_app_task", e.what());
            promise->set_value(fail(e.what()));
        } catch (...) {
            log_panic("spawn_app_task", "unknown exception");
            promise->set_value(fail("task panicked"));
        }
    });
    return done.get();
}

}  // namespace cv
