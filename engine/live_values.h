// Option values that a running job reads at the moment of use: the host changes them at any
// time, and a job notices a change with one atomic load instead of a call per line.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace sortwell {

class LiveValues {
  public:
    struct Snapshot {
        std::string suffixText;
        std::string intervalText;
        std::string testAddress;
        std::string maxLinesText;
    };

    // `userEncoding` is the iconv name of the encoding that typed texts arrive in.
    explicit LiveValues(std::string userEncoding = "UTF-8")
        : userEncoding_(std::move(userEncoding)) {}

    void SetSuffixText(std::string text) { Update(&Snapshot::suffixText, std::move(text)); }
    void SetIntervalText(std::string text) { Update(&Snapshot::intervalText, std::move(text)); }
    void SetTestAddress(std::string text) { Update(&Snapshot::testAddress, std::move(text)); }
    void SetMaxLinesText(std::string text) { Update(&Snapshot::maxLinesText, std::move(text)); }

    // Grows with every change.
    uint64_t Generation() const { return generation_.load(std::memory_order_acquire); }
    Snapshot Read() const {
        std::lock_guard lock(mutex_);
        return values_;
    }
    const std::string& UserEncoding() const { return userEncoding_; }

  private:
    void Update(std::string Snapshot::*field, std::string text) {
        std::lock_guard lock(mutex_);
        values_.*field = std::move(text);
        generation_.fetch_add(1, std::memory_order_release);
    }

    const std::string userEncoding_;
    mutable std::mutex mutex_;
    Snapshot values_;
    std::atomic<uint64_t> generation_{1};
};

}  // namespace sortwell
