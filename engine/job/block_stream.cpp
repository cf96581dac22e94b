/*
 * Passes blocks through a queue under one mutex. A Push that finds eight blocks queued sleeps
 * until four are left, which spares a wake-up per block. End lets Pop drain what is queued, while
 * a stop makes both sides give up at once.
 */
#include "job/block_stream.h"

#include "input/chunk_pipeline.h"

namespace sortwell {

bool BlockStream::Push(FormattedBlock&& block) {
    std::unique_lock lock(mutex_);
    if (blocks_.size() >= kCapacity && !unbounded_) {
        readerWaits_ = true;
        WaitFor(roomMade_, lock, [&] {
            return blocks_.size() <= kCapacity / 2 || unbounded_ || stop_.load() || ended_;
        });
        readerWaits_ = false;
    }
    if (ended_ || stop_.load()) return false;
    blocks_.push_back(std::move(block));
    if (writerWaits_) blockReady_.notify_one();
    return true;
}

bool BlockStream::Pop(FormattedBlock& block) {
    std::unique_lock lock(mutex_);
    if (blocks_.empty() && !ended_) {
        writerWaits_ = true;
        WaitFor(blockReady_, lock, [&] { return !blocks_.empty() || ended_ || stop_.load(); });
        writerWaits_ = false;
    }
    if (stop_.load() || blocks_.empty()) return false;
    block = std::move(blocks_.front());
    blocks_.pop_front();
    if (readerWaits_ && blocks_.size() <= kCapacity / 2) roomMade_.notify_one();
    return true;
}

void BlockStream::End() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    blockReady_.notify_all();
    roomMade_.notify_all();
}

void BlockStream::WaitForAll() {
    std::unique_lock lock(mutex_);
    // A Push already asleep on a full queue must see this, or the writer would wait for an end
    // that cannot come.
    unbounded_ = true;
    roomMade_.notify_all();
    writerWaits_ = true;
    WaitFor(blockReady_, lock, [&] { return ended_ || stop_.load(); });
    writerWaits_ = false;
}

void BlockStream::Wake() {
    // Job::Stop sets the flag first; the lock keeps the notice from falling between a waiter's
    // check and its sleep.
    std::lock_guard lock(mutex_);
    blockReady_.notify_all();
    roomMade_.notify_all();
}

}  // namespace sortwell
