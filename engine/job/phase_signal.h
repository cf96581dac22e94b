// An auto-reset event with one waiter, which a stop or the end of the job also wakes.
#pragma once

#include <condition_variable>
#include <mutex>

namespace sortwell {

class PhaseSignal {
  public:
    void Set() {
        std::lock_guard lock(mutex_);
        signalled_ = true;
        cv_.notify_all();
    }
    void Reset() {
        std::lock_guard lock(mutex_);
        signalled_ = false;
        cancelled_ = false;
    }
    // Wakes the waiter for good; its Wait returns false.
    void Cancel() {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        cv_.notify_all();
    }
    // True when the phase ended normally (the signal is taken), false when cancelled.
    bool Wait() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return signalled_ || cancelled_; });
        if (cancelled_) return false;
        signalled_ = false;
        return true;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool signalled_ = false;
    bool cancelled_ = false;
};

}  // namespace sortwell
