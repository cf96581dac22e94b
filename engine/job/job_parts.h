// What the job's rooms share beyond job.h: the workers' copies of the values read at the
// moment of use, and the gate every report passes.
#pragma once

#include "job.h"

namespace sortwell {

// A worker's copy of the suffix in force. The first thread to see a new suffix converts it to
// the job's code page, and reports when it cannot (the previous suffix then stays in force).
class Job::SuffixCopy {
  public:
    explicit SuffixCopy(Job& job) : job_(job) {}
    const SuffixMatcher& Current() {
        const uint64_t generation = job_.liveGeneration_.load(std::memory_order_acquire);
        if (generation == generation_) return matcher_;
        generation_ = generation;
        bool failed = false;
        {
            std::lock_guard lock(job_.liveMutex_);
            if (job_.suffixGeneration_ < generation) {
                job_.suffixGeneration_ = generation;
                if (job_.live_.suffix != job_.suffixText_) {
                    job_.suffixText_ = job_.live_.suffix;
                    if (auto converted = ConvertTypedText(
                            job_.suffixText_, job_.settings_.userEncoding, job_.codePage_)) {
                        job_.suffix_ = SuffixMatcher(*converted, job_.codePage_);
                    } else {
                        failed = true;
                    }
                }
            }
            matcher_ = job_.suffix_;
        }
        if (failed) job_.Problem(ProblemCode::SuffixNotConvertible, {}, 0, false);
        return matcher_;
    }

  private:
    Job& job_;
    uint64_t generation_ = 0;
    SuffixMatcher matcher_;
};

// The writer's copy of the values it reads at the moment of use.
class Job::WriterLiveCopy {
  public:
    explicit WriterLiveCopy(Job& job) : job_(job) {}
    const WriterLive& Current() {
        const uint64_t generation = job_.liveGeneration_.load(std::memory_order_acquire);
        if (generation == generation_) return values_;
        generation_ = generation;
        LiveSettings raw;
        {
            std::lock_guard lock(job_.liveMutex_);
            raw = job_.live_;
        }
        values_.interval = raw.interval;
        values_.maxLines = raw.maxLines;
        if (job_.plan_.insertsTestLines && (first_ || raw.testAddress != typed_)) {
            first_ = false;
            typed_ = raw.testAddress;
            if (auto converted =
                    ConvertTypedText(typed_, job_.settings_.userEncoding, job_.codePage_)) {
                values_.testAddress = std::move(*converted);
            } else {
                job_.Problem(ProblemCode::TestAddressNotConvertible, {}, 0, false);
            }
        }
        return values_;
    }

  private:
    Job& job_;
    uint64_t generation_ = 0;
    bool first_ = true;
    std::string typed_;
    WriterLive values_;
};

template <typename Report>
void Job::Gate(Report&& report) {
    std::lock_guard lock(reportMutex_);
    if (!stopped_) report();
}

// The writer as the records' sink.
class WriterSink final : public IRecordSink {
  public:
    explicit WriterSink(OutputWriter& writer) : writer_(writer) {}
    bool Block(const FormattedBlock& block) override {
        return writer_.WriteRecords(block.lines.View(), block.count) &&
               writer_.SkipRecords(block.excluded, block.excludedAtEnd);
    }
    bool Record(std::string_view line, bool excluded) override {
        return excluded ? writer_.SkipRecord() : writer_.WriteRecord(line);
    }

  private:
    OutputWriter& writer_;
};

}  // namespace sortwell
