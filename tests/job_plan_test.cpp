// What a job does, decided once from its settings: a table of settings and the plan each gives.
#include <gtest/gtest.h>

#include "model/job_plan.h"

namespace sortwell {
namespace {

// Fills a JobSettings from each row of a table, hands it to PlanJob and compares the returned
// JobPlan field by field with the row. The first table covers how records are held, sorted, merged
// and written, depending on order, repeats, case folding, suffix and the place of the exclusion
// list. The second covers the ordering stage, the code page and the source of the exclusion list.
// The tests start no job, and a fresh JobSettings per row keeps the rows independent.
TEST(JobPlanTest, EachSettingGivesItsPlan) {
    enum Order { None, Random, Ascending };
    struct Case {
        const char* name;
        Order order;
        bool dedupe, fold, suffix, exclusionOnDisk;
        // The plan: streamed, repeats by hash, bucketed, run order, merge by address first,
        // writer's order, writer drops repeats, writer joins the exclusion list.
        bool streamed, byHash, bucketed;
        // The runs may be sorted differently from the final output. Random order without repeats
        // has Address here, which brings equal addresses together, and Key in `writer`, which then
        // gives the random order.
        RunOrder runs;
        bool mergeFirst;
        RunOrder writer;
        bool writerDrops, writerJoins;
    } cases[] = {
        {"merge only", None, false, false, false, false,
         true, false, false, RunOrder::Reading, false, RunOrder::Reading, false, false},
        {"suffix only", None, false, false, true, false,
         false, false, false, RunOrder::Reading, false, RunOrder::Reading, false, false},
        {"ascending", Ascending, false, false, false, false,
         false, false, true, RunOrder::Address, false, RunOrder::Address, false, false},
        {"ascending without repeats", Ascending, true, false, false, false,
         false, false, true, RunOrder::Address, false, RunOrder::Address, true, false},
        {"ascending without folded repeats", Ascending, true, true, false, false,
         false, true, false, RunOrder::Folded, true, RunOrder::Address, false, false},
        {"random", Random, false, false, false, false,
         false, false, false, RunOrder::Key, false, RunOrder::Key, false, false},
        {"random without repeats", Random, true, false, false, false,
         false, true, false, RunOrder::Address, true, RunOrder::Key, false, false},
        {"reading order without repeats", None, true, false, false, false,
         false, true, false, RunOrder::Address, true, RunOrder::Reading, false, false},
        {"merge only, exclusion on disk", None, false, false, false, true,
         false, false, false, RunOrder::Address, true, RunOrder::Reading, false, false},
        {"ascending, exclusion on disk", Ascending, true, false, false, true,
         false, false, true, RunOrder::Address, false, RunOrder::Address, true, true},
        {"ascending folded, exclusion on disk", Ascending, false, true, false, true,
         false, false, false, RunOrder::Folded, true, RunOrder::Address, false, false},
        {"random, exclusion on disk", Random, false, false, false, true,
         false, false, false, RunOrder::Address, true, RunOrder::Key, false, false},
    };
    // A new setting that affects the plan needs a row with it off and a row with it on. The pair
    // "merge only" and "merge only, exclusion on disk" shows the pattern: the second differs in
    // one input, and `streamed` turns from true to false.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobSettings s;
        s.orderOutput = c.order != None;
        // Rows with order None get the kind Random here, so they also prove that the kind has no
        // effect while `orderOutput` is false.
        s.orderKind = c.order == Ascending ? OrderKind::Ascending : OrderKind::Random;
        s.removeDuplicates = c.dedupe;
        s.ignoreCase = c.fold;
        s.deleteSuffix = c.suffix;
        // Exclusion is on in every row, though no list or path is set; where the list lies comes
        // from the second argument of PlanJob. An exclusion list that is not on disk therefore
        // does not prevent streaming, as the first row shows.
        s.excludeListed = true;
        const JobPlan p = PlanJob(s, c.exclusionOnDisk);
        EXPECT_EQ(p.streamed, c.streamed);
        EXPECT_EQ(p.repeatsByHash, c.byHash);
        EXPECT_EQ(p.bucketed, c.bucketed);
        EXPECT_EQ(p.runOrder, c.runs);
        EXPECT_EQ(p.mergeByAddressFirst, c.mergeFirst);
        EXPECT_EQ(p.writerOrder, c.writer);
        EXPECT_EQ(p.writerDropsRepeats, c.writerDrops);
        EXPECT_EQ(p.writerJoinsExclusion, c.writerJoins);
        EXPECT_EQ(p.exclusionOnDisk, c.exclusionOnDisk);
    }
}

// An order that is asked for without a kind must give the stage Missing, not None, so that a job
// can tell a faulty request from one that wants no order. The row "plain" is the counterpart: it
// has a kind but asks for no order, and gives None.
TEST(JobPlanTest, StagesComeFromThePlanNotTheFlags) {
    struct Case {
        const char* name;
        bool orderOutput;
        OrderKind kind;
        EncodingChoice encoding;
        bool suffix, test, fold;
        std::string exclusionPath;
        bool loadedList;
        // The plan.
        OrderStage stage;
        // The encoding Auto alone does not cause detection: "plain" has it and expects false. Auto
        // together with a suffix or with case folding expects true.
        bool detects;
        // Empty for Auto, whether or not the job detects; a chosen encoding fills it and turns
        // detection off.
        std::optional<CodePage> codePage;
        // A path means that the job reads the list itself, a ready list that it uses that one. No
        // row sets both.
        bool readsFile, usesList;
    } cases[] = {
        {"plain", false, OrderKind::Random, EncodingChoice::Auto, false, false, false, "", false,
         OrderStage::None, false, std::nullopt, false, false},
        {"ordering without a kind", true, OrderKind::None, EncodingChoice::Auto, false, false,
         false, "", false, OrderStage::Missing, false, std::nullopt, false, false},
        {"ascending, suffix", true, OrderKind::Ascending, EncodingChoice::Auto, true, false,
         false, "", false, OrderStage::Ascending, true, std::nullopt, false, false},
        {"random, test lines in GBK", true, OrderKind::Random, EncodingChoice::Gbk, false, true,
         false, "", false, OrderStage::Random, false, CodePage::Gbk, false, false},
        {"folded, the job reads the list", false, OrderKind::Random, EncodingChoice::Auto, false,
         false, true, "ex.txt", false, OrderStage::None, true, std::nullopt, true, false},
        {"a list the window loaded, UTF-8", false, OrderKind::Random, EncodingChoice::Utf8,
         false, false, true, "", true, OrderStage::None, false, CodePage::Utf8, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobSettings s;
        s.orderOutput = c.orderOutput;
        s.orderKind = c.kind;
        s.encoding = c.encoding;
        s.deleteSuffix = c.suffix;
        s.insertTestAddress = c.test;
        s.ignoreCase = c.fold;
        // Either source switches exclusion on, so a row cannot name a list and leave the option
        // off by mistake.
        s.excludeListed = !c.exclusionPath.empty() || c.loadedList;
        s.exclusionPath = c.exclusionPath;
        if (c.loadedList) s.exclusionList = std::make_shared<ExclusionList>();
        const JobPlan p = PlanJob(s);
        EXPECT_EQ(p.orderStage, c.stage);
        EXPECT_EQ(p.detectsCodePage, c.detects);
        EXPECT_EQ(p.codePage, c.codePage);
        EXPECT_EQ(p.readsExclusionFile, c.readsFile);
        EXPECT_EQ(p.loadedExclusionList, c.usesList);
        EXPECT_EQ(p.dropsSuffix, c.suffix);
        EXPECT_EQ(p.insertsTestLines, c.test);
    }
}

}  // namespace
}  // namespace sortwell
