#include "job/block_stream.h"

#include "input/chunk_pipeline.h"

namespace sortwell {

bool BlockStream::Push(FormattedBlock&& block) {
    std::unique_lock lock(mutex_);
    WaitFor(changed_, lock, [&] {
        return blocks_.size() < kCapacity || unbounded_ || stop_.load() || ended_;
    });
    if (ended_ || stop_.load()) return false;
    blocks_.push_back(std::move(block));
    changed_.notify_all();
    return true;
}

bool BlockStream::Pop(FormattedBlock& block) {
    std::unique_lock lock(mutex_);
    WaitFor(changed_, lock, [&] { return !blocks_.empty() || ended_ || stop_.load(); });
    if (stop_.load() || blocks_.empty()) return false;
    block = std::move(blocks_.front());
    blocks_.pop_front();
    changed_.notify_all();
    return true;
}

void BlockStream::End() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
}

void BlockStream::WaitForAll() {
    std::unique_lock lock(mutex_);
    unbounded_ = true;
    changed_.notify_all();
    WaitFor(changed_, lock, [&] { return ended_ || stop_.load(); });
}

void BlockStream::Wake() {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
}

}  // namespace sortwell
