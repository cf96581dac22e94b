// What a job does, decided once from its settings: how repeats are found, the order, whether
// records are held or streamed, and, once they go to disk, which merges follow. The stages
// only carry the plan out.
#pragma once

#include <optional>

#include "model/job_settings.h"
#include "disk/run_set.h"

namespace sortwell {

// The thread that puts the records in order, when one runs.
enum class OrderStage {
    None,       // the records are written in reading order
    Ascending,  // sorted by address
    Random,     // shuffled
    Missing,    // ordering is on but no kind was chosen: the job ends without writing
};

struct JobPlan {
    // Which stages run and what they do beyond the records' order.
    OrderStage orderStage = OrderStage::None;
    // The job reads the exclusion file itself (else the list came loaded, or there is none).
    bool readsExclusionFile = false;
    bool loadedExclusionList = false;
    bool dropsSuffix = false;
    bool insertsTestLines = false;
    bool splitsOutput = false;
    bool writesRecords = true;  // false: a layout of no columns, nothing but test lines
    // The inputs are read once to tell their code page (UTF-8 or GBK): a typed text must be
    // converted to it, or letters folded in it. nullopt: the settings name the code page.
    bool detectsCodePage = false;
    std::optional<CodePage> codePage;

    // Lines go straight from input to output: nothing drops, moves or joins records.
    bool streamed = false;
    // What becomes of each record not written is noted where it is decided (the records are
    // then held, not streamed); with repeats dropped, where each stored record starts too.
    bool notesFates = false;
    bool ascending = false;  // by address bytes, equal addresses in reading order
    bool random = false;     // shuffled from the job's seed
    bool dropRepeats = false;
    // Repeats and excluded addresses compare addresses with their ASCII letters folded.
    bool fold = false;
    // Addresses are keys in their held form: the suffix is looked for in the keys they hold.
    bool heldKeys = false;
    // Records whose address lacks a mailbox's form are dropped as they are read.
    bool dropInvalid = false;
    // In memory: repeats are found by hash while reading (in reading order) rather than by the
    // ascending sort; records are kept in buckets by their first byte for that sort.
    bool repeatsByHash = false;
    bool bucketed = false;
    // The exclusion list did not fit the budget: it waits sorted on disk and is joined with
    // the records, sorted by address, in a merge.
    bool exclusionOnDisk = false;

    // Once records go to disk: the order of each run, whether a merge by (folded) address
    // comes before the writer's (it drops repeats across runs, joins the exclusion list, and
    // puts what stays back in the output order), and the writer's merge.
    RunOrder runOrder = RunOrder::Reading;
    bool mergeByAddressFirst = false;
    RunOrder writerOrder = RunOrder::Reading;
    bool writerDropsRepeats = false;
    // The writer's merge joins the exclusion list (it goes by address already).
    bool writerJoinsExclusion = false;
};

// `exclusionOnDisk`: the job's exclusion list went to disk.
JobPlan PlanJob(const JobSettings& settings, bool exclusionOnDisk = false);

}  // namespace sortwell
