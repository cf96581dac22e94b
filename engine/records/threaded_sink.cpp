/*
 * Blocks pass from the producing thread to the target through a queue bounded at kQueuedBlocks.
 * Record and Block fill current_, which the other thread never touches, so no lock is needed until
 * Pass moves it into queue_ under mutex_. Take calls the target with the lock released, so blocks
 * can be queued while it works. Finish belongs after the last record.
 */
#include "records/threaded_sink.h"

#include <cstring>
#include <utility>

#include "input/chunk_pipeline.h"

namespace sortwell {

namespace {

// Big enough that a hand-over is rare, small enough to stay in the cache between the threads.
constexpr size_t kBlockBytes = size_t{256} << 10;
constexpr size_t kQueuedBlocks = 4;

FormattedBlock EmptyBlock() {
    FormattedBlock block;
    block.lines = ByteBlock(kBlockBytes);
    return block;
}

}  // namespace

// The new thread may enter Take at once, so thread_ is declared last: the other members are built
// by then.
ThreadedSink::ThreadedSink(IRecordSink& target, const std::atomic<bool>& stop)
    : target_(target), stop_(stop), current_(EmptyBlock()), thread_([this] { Take(); }) {}

ThreadedSink::~ThreadedSink() {
    if (thread_.joinable()) {
        Abandon();
        thread_.join();
    }
}

void ThreadedSink::Abandon() {
    std::lock_guard lock(mutex_);
    failed_ = true;
    ended_ = true;
    queue_.clear();
    ready_.notify_all();
    room_.notify_all();
}

bool ThreadedSink::Block(const FormattedBlock& block) {
    // Single records held so far go first, or this block would overtake them.
    if ((current_.count != 0 || current_.excluded != 0) && !Pass()) return false;
    current_.lines.Reserve(block.lines.size());
    if (block.lines.size() != 0) std::memcpy(current_.lines.data(), block.lines.data(), block.lines.size());
    current_.lines.SetSize(block.lines.size());
    current_.count = block.count;
    current_.excluded = block.excluded;
    current_.excludedAtEnd = block.excludedAtEnd;
    current_.inputBytes = block.inputBytes;
    return Pass();
}

bool ThreadedSink::Record(std::string_view line, bool excluded) {
    if (excluded) {
        current_.AddExcluded();
    } else {
        current_.AddLine(line);
        if (current_.lines.size() >= kBlockBytes) return Pass();
    }
    return !failed_.load(std::memory_order_relaxed);
}

bool ThreadedSink::Pass() {
    FormattedBlock next = EmptyBlock();  // taken before the lock: the taker waits for none
    std::unique_lock lock(mutex_);
    WaitFor(room_, lock, [&] {
        return queue_.size() < kQueuedBlocks || failed_.load() || stop_.load();
    });
    if (failed_.load() || stop_.load()) return false;
    queue_.push_back(std::exchange(current_, std::move(next)));
    ready_.notify_one();
    return true;
}

void ThreadedSink::Take() {
    for (;;) {
        FormattedBlock block;
        {
            std::unique_lock lock(mutex_);
            WaitFor(ready_, lock, [&] { return !queue_.empty() || ended_ || failed_.load(); });
            // ended_ alone does not end the thread: blocks queued before it are still taken, while
            // a failure leaves at once.
            if (failed_.load() || queue_.empty()) return;
            block = std::move(queue_.front());
            queue_.pop_front();
            room_.notify_one();
        }
        // Stays false when the target throws, so an exception also sets failed_ and wakes a
        // producer waiting for room.
        bool taken = false;
        try {
            taken = target_.Block(block);
        } catch (...) {
            std::lock_guard lock(mutex_);
            failure_ = std::current_exception();
        }
        if (!taken) {
            std::lock_guard lock(mutex_);
            failed_ = true;
            room_.notify_all();
            return;
        }
    }
}

bool ThreadedSink::Finish() {
    const bool held = current_.count != 0 || current_.excluded != 0;
    const bool passed = held ? Pass() : !failed_.load() && !stop_.load();
    if (passed) {
        std::lock_guard lock(mutex_);
        ended_ = true;
        ready_.notify_all();
    } else {
        Abandon();
    }
    // Take writes failure_ on that thread, so the join must come before it is read without the
    // lock.
    thread_.join();
    if (failure_) std::rethrow_exception(failure_);
    // The target may have refused a block after the last Pass succeeded.
    return passed && !failed_.load();
}

}  // namespace sortwell
