#include "model/job_plan.h"

namespace sortwell {

JobPlan PlanJob(const JobSettings& s, bool exclusionOnDisk) {
    JobPlan p;
    p.orderStage = !s.orderOutput                        ? OrderStage::None
                   : s.orderKind == OrderKind::Ascending ? OrderStage::Ascending
                   : s.orderKind == OrderKind::Random    ? OrderStage::Random
                                                         : OrderStage::Missing;
    p.readsExclusionFile = s.excludeListed && !s.exclusionPath.empty();
    p.loadedExclusionList = s.excludeListed && s.exclusionList != nullptr;
    p.dropsSuffix = s.deleteSuffix;
    p.insertsTestLines = s.insertTestAddress;
    p.splitsOutput = s.splitOutput;
    p.writesRecords = s.layout != Layout::None;
    if (s.encoding == EncodingChoice::Gbk) p.codePage = CodePage::Gbk;
    if (s.encoding == EncodingChoice::Utf8) p.codePage = CodePage::Utf8;
    p.detectsCodePage =
        !p.codePage && (s.deleteSuffix || s.insertTestAddress || s.ignoreCase || s.dropInvalid);
    p.exclusionOnDisk = exclusionOnDisk && s.excludeListed;
    p.ascending = s.Ascending();
    p.random = s.orderOutput && s.orderKind == OrderKind::Random;
    p.dropRepeats = s.removeDuplicates;
    p.fold = s.ignoreCase;
    p.heldKeys = s.heldKeys;
    p.dropInvalid = s.dropInvalid;
    p.notesFates = s.fates != nullptr;
    p.streamed = s.Streamed() && !p.exclusionOnDisk && !p.notesFates;
    // Repeats found while sorting must be equal bytes; with case ignored, or in another order,
    // they are found by hash in reading order.
    p.repeatsByHash = p.dropRepeats && (!p.ascending || p.fold);

    // Runs go by (folded) address when anything is matched by address across them.
    const bool byAddress = p.ascending || p.dropRepeats || p.exclusionOnDisk;
    const bool foldedRuns = p.fold && (p.dropRepeats || p.exclusionOnDisk);
    p.runOrder = foldedRuns  ? RunOrder::Folded
                 : byAddress ? RunOrder::Address
                 : p.random  ? RunOrder::Key
                             : RunOrder::Reading;
    // Buckets serve the sort by address bytes; runs by folded address are sorted otherwise.
    p.bucketed = p.ascending && !p.repeatsByHash && p.runOrder != RunOrder::Folded;
    p.writerOrder = p.ascending ? RunOrder::Address : p.random ? RunOrder::Key : RunOrder::Reading;
    // The writer's merge can drop repeats and join the exclusion list itself only when it goes
    // by the very bytes they compare.
    const bool writerMatches = p.ascending && !p.fold;
    p.mergeByAddressFirst = (p.dropRepeats || p.exclusionOnDisk) && !writerMatches;
    p.writerDropsRepeats = p.dropRepeats && writerMatches;
    p.writerJoinsExclusion = p.exclusionOnDisk && writerMatches;
    return p;
}

}  // namespace sortwell
