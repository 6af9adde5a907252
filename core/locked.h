#pragma once
// A value several threads share, behind its own mutex: the shape of every
// process-wide slot (kept in a function-local static). The value is reached
// only with the lock held.
#include <mutex>
#include <utility>

namespace cv {

template <class T>
class Locked {
  public:
    // A copy of the value as it is now.
    T get() const {
        std::lock_guard lock(mu_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mu_);
        value_ = std::move(value);
    }
    // Runs `fn` on the value with the lock held and answers what it answers
    // (a copy: nothing of the value leaves the lock by reference).
    template <class F>
    auto with(F&& fn) {
        std::lock_guard lock(mu_);
        return std::forward<F>(fn)(value_);
    }

  private:
    mutable std::mutex mu_;
    T value_{};
};

}  // namespace cv
