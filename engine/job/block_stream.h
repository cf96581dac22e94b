// The blocks of a streamed job on their way from the reading stage to the writer: a few at a
// time, or all of them when the writer waits for the whole input (an output that is one of the
// inputs is emptied only once every input has been read).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

#include "input/block_parser.h"

namespace sortwell {

class BlockStream {
  public:
    explicit BlockStream(const std::atomic<bool>& stop) : stop_(stop) {}

    // Waits for room and hands a block on; false when the stream has ended (the writer or the
    // job has ended) or the job stops.
    bool Push(FormattedBlock&& block);
    // The next block; false once every block has been taken after the end, or at a stop.
    bool Pop(FormattedBlock& block);
    // No more blocks come: the reading is done, or the job has ended.
    void End();
    // From now on every block is taken without waiting for room, and this returns once the
    // stream has ended (or the job stops).
    void WaitForAll();
    // Wakes whoever waits, to see the stop.
    void Wake();

  private:
    static constexpr size_t kCapacity = 8;

    const std::atomic<bool>& stop_;
    std::mutex mutex_;
    // Each side sleeps on its own condition and is woken only when it waits: the writer when
    // a block comes, the reading side once half of a full stream has been taken.
    std::condition_variable blockReady_;
    std::condition_variable roomMade_;
    bool writerWaits_ = false;
    bool readerWaits_ = false;
    std::deque<FormattedBlock> blocks_;
    bool ended_ = false;
    bool unbounded_ = false;
};

}  // namespace sortwell
