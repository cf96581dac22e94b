// Progress reaches the observer only when its whole percentage moves.
#pragma once

#include <cstdint>

#include "model/job_events.h"

namespace sortwell {

class PercentThrottle {
  public:
    // `shown`: the percentage taken as reported already.
    explicit PercentThrottle(int shown = 0) : shown_(shown) {}
    bool Moved(uint64_t done, uint64_t total) {
        const int now = ProgressPercent(done, total);
        if (now == shown_) return false;
        shown_ = now;
        return true;
    }
    // A new file starts its bar from 0.
    void Reset() { shown_ = 0; }

  private:
    int shown_;
};

}  // namespace sortwell
