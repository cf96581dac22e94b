// Ordering the records held in memory: ascending by address or shuffled.
#include "job.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>

#include "block_parser.h"
#include "chunk_pipeline.h"
#include "duplicates.h"
#include "input_reader.h"
#include "memory_budget.h"
#include "ordering.h"
#include "random_key.h"
#include "stoppable_sort.h"
#include "text_lines.h"
#include "job_parts.h"

namespace sortwell {

void Job::Order(bool ascending) {
    if (!m_parseDone.Wait()) return;
    if (m_disk) {
        // Every run is in order already; the writer merges them.
        Gate([&] { observer_.OnPhase({JobPhase::Ordering, {}, 0}); });
        m_orderDone.Set();
        return;
    }
    if (m_memory->Size() == 0) {
        Finish(JobOutcome::NoRecords);
        return;
    }
    Gate([&] { observer_.OnPhase({JobPhase::Ordering, {}, 0}); });
    const uint64_t removed = m_memory->Arrange(m_stop);
    if (removed == kStoppedCount) return;
    // Repeats found by hash were counted when they were dropped.
    if (ascending && m_plan.dropRepeats && !m_plan.repeatsByHash) {
        std::lock_guard lock(countsMutex_);
        counts_.duplicatesRemoved = removed;
    }
    m_orderDone.Set();
}

void AscendingOrderThreadProc(Job* job) { job->Order(true); }
void RandomOrderThreadProc(Job* job) { job->Order(false); }

}  // namespace sortwell
