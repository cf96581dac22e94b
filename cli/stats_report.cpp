#include "stats_report.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace sortwell::cli {

namespace {

// Every count with its text label and JSON key, in the order they are printed.
// The count of invalid addresses only for a job that dropped them, so that the counts of any
// other job read as they always have.
std::vector<std::pair<std::pair<const char*, const char*>, uint64_t>> Rows(const JobCounts& c) {
    std::vector<std::pair<std::pair<const char*, const char*>, uint64_t>> rows = {
        {{"lines read", "lines_read"}, c.linesRead},
        {{"records kept", "records_kept"}, c.recordsWritten},
        {{"repeats removed", "duplicates_removed"}, c.duplicatesRemoved},
        {{"excluded", "excluded"}, c.excluded},
        {{"dropped by suffix", "suffix_dropped"}, c.suffixDropped},
    };
    if (c.invalid) rows.push_back({{"invalid", "invalid"}, *c.invalid});
    rows.insert(rows.end(), {
                                {{"test lines inserted", "test_lines"}, c.testLines},
                                {{"lines written", "lines_written"}, c.linesWritten},
                                {{"files written", "files_written"}, c.filesWritten},
                            });
    return rows;
}

}  // namespace

std::string StatsText(const JobCounts& counts) {
    std::string out;
    for (const auto& [names, value] : Rows(counts)) {
        out += names.first;
        out += ": ";
        out += std::to_string(value);
        out += '\n';
    }
    return out;
}

const char* StatsOutcomeName(StatsOutcome outcome) {
    switch (outcome) {
        case StatsOutcome::Succeeded: return "succeeded";
        case StatsOutcome::Partial: return "partial";
        case StatsOutcome::Failed: return "failed";
        case StatsOutcome::Stopped: return "stopped";
    }
    return "failed";
}

std::string StatsJson(const JobCounts& counts, StatsOutcome outcome) {
    std::string out = "{";
    for (const auto& [names, value] : Rows(counts)) {
        if (out.size() > 1) out += ',';
        out += '"';
        out += names.second;
        out += "\":";
        out += std::to_string(value);
    }
    out += ",\"outcome\":\"";
    out += StatsOutcomeName(outcome);
    out += '"';
    return out + "}";
}

}  // namespace sortwell::cli
