// The fields a running job reads at the moment of use, as the front end last gave them, and
// the copies its workers read them through. A worker's copy looks at the shared values only
// when they have changed; a typed text is converted to the job's code page once per change.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "filters/suffix_filter.h"
#include "model/job_settings.h"
#include "output/output_writer.h"
#include "text/code_page.h"

namespace sortwell {

class LiveValues {
  public:
    // `userEncoding`: what the texts are typed in.
    LiveValues(LiveSettings initial, std::string userEncoding);

    // New values from the front end; the workers' copies see them at their next look.
    void Update(const LiveSettings& live);

    // Fixes the code page the texts are converted to, and converts the first values: false
    // for each text asked for that the code page cannot hold. Call once, before any copy
    // is read.
    struct Start {
        bool suffixFits = true;
        bool testAddressFits = true;
    };
    Start Begin(CodePage codePage, bool suffix, bool testAddress);

    uint64_t Generation() const { return generation_.load(std::memory_order_acquire); }
    LiveSettings Snapshot() const;
    // The suffix in force as of `generation`; the first caller to see a new generation
    // converts it, and `failed` says when that text did not fit (the previous one stays).
    SuffixMatcher SuffixAsOf(uint64_t generation, bool& failed);
    std::optional<std::string> Convert(const std::string& typed) const;

  private:
    const std::string userEncoding_;
    CodePage codePage_ = CodePage::Gbk;
    mutable std::mutex mutex_;
    LiveSettings live_;
    std::atomic<uint64_t> generation_{1};
    uint64_t suffixGeneration_ = 0;  // guarded by mutex_, like the two below
    std::string suffixText_;
    SuffixMatcher suffix_;
};

// A reading worker's copy of the suffix in force. `notConvertible` is called when a new suffix
// does not fit the code page.
class SuffixCopy {
  public:
    SuffixCopy(LiveValues& values, std::function<void()> notConvertible)
        : values_(values), notConvertible_(std::move(notConvertible)) {}
    const SuffixMatcher& Current();

  private:
    LiveValues& values_;
    std::function<void()> notConvertible_;
    uint64_t generation_ = 0;
    SuffixMatcher matcher_;
};

// The writer's copy of the values it reads at the moment of use. `notConvertible` is called
// when a new test address does not fit the code page (the previous one stays).
class WriterLiveCopy {
  public:
    WriterLiveCopy(LiveValues& values, bool testLines, std::function<void()> notConvertible)
        : values_(values), testLines_(testLines), notConvertible_(std::move(notConvertible)) {}
    const WriterLive& Current();

  private:
    LiveValues& values_;
    const bool testLines_;
    std::function<void()> notConvertible_;
    uint64_t generation_ = 0;
    bool first_ = true;
    std::string typed_;
    WriterLive current_;
};

}  // namespace sortwell
