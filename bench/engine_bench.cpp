// Micro-benchmarks of the engine's inner loops on generated, deterministic data.
#include <benchmark/benchmark.h>

#include <atomic>
#include <random>
#include <string>
#include <vector>

#include "text/byte_hash.h"
#include "filters/duplicates.h"
#include "filters/exclusion_list.h"
#include "text/mail_record.h"
#include "records/ordering.h"
#include "records/random_order.h"
#include "records/record_store.h"
#include "filters/suffix_filter.h"
#include "text/text_lines.h"

namespace {

using namespace sortwell;

// A list of `lines` CR LF lines "address,name,contact" with about 20% repeated addresses.
std::string MakeList(size_t lines, uint64_t seed = 42) {
    static const char* const kDomains[] = {"qq.com",   "163.com",     "126.com",     "gmail.com",
                                           "sina.com", "hotmail.com", "yahoo.com.cn"};
    // The engine's sequence for a given seed is fixed by the C++ standard, and the plain
    // remainders below use no library distribution, so the same seed gives the same list on every
    // run.
    std::mt19937_64 rng(seed);
    std::string out;
    std::vector<std::string> seen;
    for (size_t i = 0; i < lines; ++i) {
        std::string address;
        // The emptiness test comes first: it makes the first address a new one and keeps the
        // remainder below from dividing by zero. After that, one draw in five repeats an earlier
        // address.
        if (!seen.empty() && rng() % 5 == 0) {
            address = seen[rng() % seen.size()];
        } else {
            // The 7 is the number of entries in kDomains and must change with it, or the index
            // runs past the array or misses its end.
            address = "user" + std::to_string(rng() % 100000000) + "@" + kDomains[rng() % 7];
            seen.push_back(address);
        }
        out += address + ",Name" + std::to_string(i % 1000) + ",Contact\r\n";
    }
    return out;
}

// 1,048,576 lines, built on the first call and then kept unchanged for the rest of the process, so
// the benchmarks share one input and may hold views into it.
const std::string& List() {
    static const std::string list = MakeList(1 << 20);
    return list;
}

void BM_SummarizeText(benchmark::State& state) {
    const std::string& list = List();  // built before the timing starts
    for (auto _ : state) benchmark::DoNotOptimize(SummarizeText(list));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(List().size()));
}
BENCHMARK(BM_SummarizeText);

void BM_TextLinesWithAddress(benchmark::State& state) {
    for (auto _ : state) {
        // Next uses the reader up, so each pass starts with a new one.
        TextLines lines(List(), false);
        std::string_view line;
        size_t addressLength = 0, total = 0;
        while (lines.Next(line, addressLength)) total += addressLength;
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(List().size()));
}
BENCHMARK(BM_TextLinesWithAddress);

// The list's lines as one block of a store: records and their bytes, the way a job keeps them.
void FillStore(RecordStore& store, bool bucketed, bool hashed) {
    std::string block;
    std::vector<Record> records;
    TextLines text(List(), false);
    for (std::string_view line; text.Next(line);) {
        const std::string_view address = line.substr(0, AddressLength(line));
        // The block's size before the line is appended is that line's offset. If the first line
        // has 30 bytes, it gets offset 0 and the second gets 31, one more for the newline.
        records.push_back(hashed ? Record::WithHash(HashBytes(address), block.size(), false)
                                 : Record::Make(address, block.size(), false));
        block.append(line);
        block.push_back('\n');
    }
    store.AppendBlock(block.data(), block.size(), records.data(), records.size(), bucketed);
}

void BM_RemoveRepeatsByHash(benchmark::State& state) {
    const std::atomic<bool> stop{false};
    size_t records = 0;
    for (auto _ : state) {
        // Each pass works on a newly filled store, not on what the pass before left; filling it
        // stays outside the measured time.
        state.PauseTiming();
        RecordStore store;
        FillStore(store, false, true);
        // Taken before the removal, so the rate counts the records put in, not those left.
        records = store.size();
        state.ResumeTiming();
        benchmark::DoNotOptimize(RemoveRepeatsByHash(store, stop));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(records));
}
BENCHMARK(BM_RemoveRepeatsByHash)->Unit(benchmark::kMillisecond);

// Ascending (with repeats removed in the same pass) and random.
void BM_Orders(benchmark::State& state) {
    const std::atomic<bool> stop{false};
    // Argument 0 selects the ascending order and 1 the random one; only the ascending run fills
    // its store bucketed.
    const bool ascending = state.range(0) == 0;
    size_t records = 0;
    for (auto _ : state) {
        state.PauseTiming();
        RecordStore store;
        FillStore(store, ascending, false);
        records = store.size();
        state.ResumeTiming();
        if (ascending) {
            benchmark::DoNotOptimize(SortAscending(store, true, stop));
        } else {
            benchmark::DoNotOptimize(
                SortByRandomKey(store.records.data(), store.records.size(), 7, 0, stop));
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(records));
}
BENCHMARK(BM_Orders)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SuffixMatcher(benchmark::State& state) {
    const CodePage cp = state.range(0) == 0 ? CodePage::Utf8 : CodePage::Gbk;
    // GBK addresses take the character-walking path; ASCII ones the direct scan.
    const std::string prefix = state.range(0) == 0 ? "" : "\xD5\xC5\xCE\xB0";
    std::vector<std::string> addresses;
    for (int i = 0; i < 4096; ++i)
        addresses.push_back(prefix + "user" + std::to_string(i) + "@qq.com");
    // The generated addresses all end in "@qq.com", so this measures the cost of an address that
    // does not match.
    const SuffixMatcher matcher("163.COM", cp);
    for (auto _ : state) {
        size_t dropped = 0;
        for (const std::string& a : addresses) dropped += matcher.Matches(a);
        benchmark::DoNotOptimize(dropped);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(addresses.size()));
}
BENCHMARK(BM_SuffixMatcher)->Arg(0)->Arg(1);

void BM_ExclusionLookup(benchmark::State& state) {
    // 262,144 lines from seed 7, while List() uses 42: the two share addresses only by chance, so
    // the lookups are not a run of sure hits.
    auto list = ExclusionList::FromBytes(MakeList(1 << 18, 7));
    std::vector<std::string_view> addresses;
    TextLines text(List(), false);
    // Splitting the lines is done before the loop, which leaves only the lookups in the measured
    // time.
    for (std::string_view line; text.Next(line);)
        addresses.push_back(line.substr(0, AddressLength(line)));
    for (auto _ : state) {
        size_t hits = 0;
        for (std::string_view a : addresses) hits += list->Contains(a);
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(addresses.size()));
}
BENCHMARK(BM_ExclusionLookup);

}  // namespace

BENCHMARK_MAIN();
