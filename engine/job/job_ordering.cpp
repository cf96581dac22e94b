// Ordering the records held in memory: ascending by address or shuffled.
#include "job/job.h"

#include "filters/duplicates.h"

namespace sortwell {

void Job::Order(bool ascending) {
    if (!parseDone_.Wait()) return;
    if (disk_) {
        // Every run is in order already; the writer merges them.
        reports_.Phase({JobPhase::Ordering, {}, 0});
        orderDone_.Set();
        return;
    }
    if (memory_->Size() == 0) {
        Finish(JobOutcome::NoRecords);
        return;
    }
    reports_.Phase({JobPhase::Ordering, {}, 0});
    const uint64_t removed = memory_->Arrange(stop_);
    if (removed == kStoppedCount) return;
    // Repeats found by hash were counted when they were dropped.
    if (ascending && plan_.dropRepeats && !plan_.repeatsByHash) {
        reports_.Count([&](JobCounts& counts) {
            counts.duplicatesRemoved = removed;
        });
    }
    orderDone_.Set();
}


}  // namespace sortwell
