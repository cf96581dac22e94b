// A sink that hands the records it is given to another sink, in blocks of finished lines, on a
// thread of its own: a merge of runs then only merges while the writer formats and writes its
// files beside it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string_view>
#include <thread>

#include "records/record_sink.h"

namespace sortwell {

class ThreadedSink final : public IRecordSink {
  public:
    // Starts the thread that passes blocks on to `target`. A raised `stop` ends the handing on.
    ThreadedSink(IRecordSink& target, const std::atomic<bool>& stop);
    // Drops what was not passed on yet and waits for the thread.
    ~ThreadedSink() override;
    ThreadedSink(const ThreadedSink&) = delete;
    ThreadedSink& operator=(const ThreadedSink&) = delete;

    bool Block(const FormattedBlock& block) override;
    // False once the target has failed (the records given after it are dropped).
    bool Record(std::string_view line, bool excluded) override;
    // Passes on the records still held and waits until the target has taken every block.
    // False when the target failed or a stop came first; what the target threw is thrown here.
    bool Finish();

  private:
    bool Pass();
    void Take();
    void Abandon();

    IRecordSink& target_;
    const std::atomic<bool>& stop_;
    FormattedBlock current_;
    std::mutex mutex_;
    std::condition_variable ready_;  // a block is queued, or no more come
    std::condition_variable room_;   // the queue has room, or the target failed
    std::deque<FormattedBlock> queue_;
    bool ended_ = false;             // no more blocks come
    std::atomic<bool> failed_{false};  // the target failed, threw, or the blocks are dropped
    std::exception_ptr failure_;
    std::thread thread_;
};

}  // namespace sortwell
