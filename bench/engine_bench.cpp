// Micro-benchmarks of the engine's inner loops on generated, deterministic data.
#include <benchmark/benchmark.h>

#include <atomic>
#include <random>
#include <string>
#include <vector>

#include "exclusion_list.h"
#include "ordering.h"
#include "record_store.h"
#include "suffix_filter.h"
#include "text_lines.h"

namespace {

using namespace sortwell;

// A list of `lines` CR LF lines "address,name,contact" with about 20% repeated addresses.
std::string MakeList(size_t lines, uint64_t seed = 42) {
    static const char* const kDomains[] = {"qq.com",   "163.com",     "126.com",     "gmail.com",
                                           "sina.com", "hotmail.com", "yahoo.com.cn"};
    std::mt19937_64 rng(seed);
    std::string out;
    std::vector<std::string> seen;
    for (size_t i = 0; i < lines; ++i) {
        std::string address;
        if (!seen.empty() && rng() % 5 == 0) {
            address = seen[rng() % seen.size()];
        } else {
            address = "user" + std::to_string(rng() % 100000000) + "@" + kDomains[rng() % 7];
            seen.push_back(address);
        }
        out += address + ",Name" + std::to_string(i % 1000) + ",Contact\r\n";
    }
    return out;
}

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
        TextLines lines(List(), false);
        std::string_view line;
        size_t addressLength = 0, total = 0;
        while (lines.Next(line, addressLength)) total += addressLength;
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(List().size()));
}
BENCHMARK(BM_TextLinesWithAddress);

void BM_RouteRecords(benchmark::State& state) {
    const bool dedupe = state.range(0) != 0;
    std::vector<std::string_view> lines;
    TextLines text(List(), false);
    for (std::string_view line; text.Next(line);) lines.push_back(line);
    const std::atomic<bool> stop{false};
    for (auto _ : state) {
        RecordStore store;
        store.Reserve(lines.size());
        for (std::string_view line : lines) store.RouteRecord(line);
        store.EndRouting(dedupe, stop);
        benchmark::DoNotOptimize(store.size());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(lines.size()));
}
BENCHMARK(BM_RouteRecords)->Arg(0)->Arg(1);

void BM_Orders(benchmark::State& state) {
    RecordStore store;
    TextLines text(List(), false);
    const std::atomic<bool> stop{false};
    for (std::string_view line; text.Next(line);) store.RouteRecord(line);
    store.EndRouting(true, stop);
    for (auto _ : state) {
        if (state.range(0) == 0) {
            benchmark::DoNotOptimize(AscendingOrder(store, stop));
        } else {
            benchmark::DoNotOptimize(RandomOrder(store.size(), 7, stop));
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(store.size()));
}
BENCHMARK(BM_Orders)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SuffixMatcher(benchmark::State& state) {
    const CodePage cp = state.range(0) == 0 ? CodePage::Utf8 : CodePage::Gbk;
    // GBK addresses take the character-walking path; ASCII ones the direct scan.
    const std::string prefix = state.range(0) == 0 ? "" : "\xD5\xC5\xCE\xB0";
    std::vector<std::string> addresses;
    for (int i = 0; i < 4096; ++i)
        addresses.push_back(prefix + "user" + std::to_string(i) + "@qq.com");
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
    auto list = ExclusionList::FromBytes(FileBytes::FromString(MakeList(1 << 18, 7)));
    std::vector<std::string_view> addresses;
    TextLines text(List(), false);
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
