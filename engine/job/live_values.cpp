/*
 * Shares settings that may change during a job with the threads that use them. Update stores new
 * values and raises a generation number; each copy compares that number with its own and takes the
 * lock only when they differ. Begin has to run first, because it fixes the code page for every
 * later conversion.
 */
#include "job/live_values.h"

namespace sortwell {

LiveValues::LiveValues(LiveSettings initial, std::string userEncoding)
    : userEncoding_(std::move(userEncoding)), live_(std::move(initial)) {}

void LiveValues::Update(const LiveSettings& live) {
    std::lock_guard lock(mutex_);
    if (live == live_) return;
    live_ = live;
    generation_.fetch_add(1, std::memory_order_acq_rel);
}

LiveValues::Start LiveValues::Begin(CodePage codePage, bool suffix, bool testAddress) {
    std::lock_guard lock(mutex_);
    codePage_ = codePage;
    Start start;
    if (suffix) {
        suffixText_ = live_.suffix;
        suffixGeneration_ = generation_.load();
        if (auto converted = ConvertTypedText(suffixText_, userEncoding_, codePage_)) {
            suffix_ = SuffixMatcher(*converted, codePage_);
        } else {
            start.suffixFits = false;
        }
    }
    if (testAddress) {
        start.testAddressFits =
            ConvertTypedText(live_.testAddress, userEncoding_, codePage_).has_value();
    }
    return start;
}

LiveSettings LiveValues::Snapshot() const {
    std::lock_guard lock(mutex_);
    return live_;
}

SuffixMatcher LiveValues::SuffixAsOf(uint64_t generation, bool& failed) {
    std::lock_guard lock(mutex_);
    failed = false;
    // live_ may already be newer than the generation asked for. A later call then finds the same
    // text and converts nothing.
    if (suffixGeneration_ < generation) {
        suffixGeneration_ = generation;
        if (live_.suffix != suffixText_) {
            // The text is remembered even if it does not fit, so one bad suffix is reported by one
            // caller and not tried again.
            suffixText_ = live_.suffix;
            if (auto converted = ConvertTypedText(suffixText_, userEncoding_, codePage_)) {
                suffix_ = SuffixMatcher(*converted, codePage_);
            } else {
                failed = true;
            }
        }
    }
    return suffix_;
}

std::optional<std::string> LiveValues::Convert(const std::string& typed) const {
    return ConvertTypedText(typed, userEncoding_, codePage_);
}

const SuffixMatcher& SuffixCopy::Current() {
    const uint64_t generation = values_.Generation();
    // Copies start at 0 and the shared number at 1, so the first call always fetches.
    if (generation == generation_) return matcher_;
    generation_ = generation;
    bool failed = false;
    matcher_ = values_.SuffixAsOf(generation, failed);
    if (failed) notConvertible_();
    return matcher_;
}

const WriterLive& WriterLiveCopy::Current() {
    const uint64_t generation = values_.Generation();
    if (generation == generation_) return current_;
    generation_ = generation;
    const LiveSettings raw = values_.Snapshot();
    current_.interval = raw.interval;
    current_.maxLines = raw.maxLines;
    // first_ forces the initial conversion even when the address equals the empty typed_; Begin
    // only tested whether it fits.
    if (testLines_ && (first_ || raw.testAddress != typed_)) {
        first_ = false;
        typed_ = raw.testAddress;
        if (auto converted = values_.Convert(typed_)) {
            current_.testAddress = std::move(*converted);
        } else {
            notConvertible_();
        }
    }
    return current_;
}

}  // namespace sortwell
