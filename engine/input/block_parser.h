// Turns a block of input lines into what a job keeps of it: the records and their formatted
// lines for a job that removes or moves records, or the output lines themselves for a job
// that writes the lines as it reads them. Filters apply here: the suffix, the exclusion list.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "text/code_page.h"
#include "filters/exclusion_list.h"
#include "input/input_reader.h"
#include "model/job_settings.h"
#include "records/record_fates.h"
#include "records/record_store.h"
#include "filters/suffix_filter.h"

namespace sortwell {

struct BlockRules {
    Layout layout = Layout::Address;
    const ExclusionList* exclusions = nullptr;  // as compared: folded when case is ignored
    bool ignoreCase = false;
    CodePage codePage = CodePage::Gbk;
    bool hashAddresses = false;  // repeats are removed by hash afterwards
    bool heldKeys = false;       // addresses are keys in their held form (text/ordered_key.h)
    // The suffix in force, asked before each line; null when no suffix is dropped.
    std::function<const SuffixMatcher&()> suffix;
    bool dropInvalid = false;  // addresses without a mailbox's form are dropped
    // The job notes what becomes of each record (records/record_fates.h): the line of a
    // dropped record and of an excluded one is kept for the note, and each record's line in
    // the block.
    bool notesFates = false;
};

// A record dropped while its block was read, with its line as the job formats it.
struct DroppedRecord {
    size_t offset = 0;  // where the next stored line of the block starts
    RecordFate fate = RecordFate::Suffix;
    std::string line;
};

// Records of a block, with offsets from the start of its formatted lines (each ending in LF).
struct ParsedBlock {
    ByteBlock bytes{0};  // kept for the next block once added: no fresh pages per block
    size_t size = 0;
    std::vector<Record> records;
    uint64_t lines = 0;            // lines read
    uint64_t dropped = 0;          // lines whose address holds the suffix
    uint64_t invalid = 0;          // lines whose address lacks a mailbox's form
    uint64_t inputBytes = 0;       // the input's stored bytes the block took (for progress)
    size_t fileIndex = 0;          // the input the block is of
    // With BlockRules::notesFates: the records dropped, the lines of the records stored with
    // their address alone (excluded: `offset` is theirs), and each stored record's line in the
    // block (from 0), as `records` has them.
    std::vector<DroppedRecord> droppedRecords;
    std::vector<std::pair<size_t, std::string>> excludedLines;
    std::vector<uint32_t> recordLines;
};

// Output lines, each ending in CR LF, and the records the exclusion list left out among them.
struct FormattedBlock {
    ByteBlock lines{0};
    uint64_t count = 0;          // lines in `lines`
    uint64_t excluded = 0;       // records left out
    bool excludedAtEnd = false;  // some of them come after the last line kept
    uint64_t inputBytes = 0;     // the input's stored bytes the block took (for progress)

    // A record's line (without line end) and its CR LF after the lines so far; the block
    // grows as it needs.
    void AddLine(std::string_view line) {
        const size_t used = lines.size(), size = used + line.size() + 2;
        lines.Reserve(size);
        char* p = lines.data() + used;
        if (!line.empty()) std::memcpy(p, line.data(), line.size());
        p[line.size()] = '\r';
        p[line.size() + 1] = '\n';
        lines.SetSize(size);
        ++count;
        excludedAtEnd = false;
    }
    // A record left out, after the lines so far.
    void AddExcluded() {
        ++excluded;
        excludedAtEnd = true;
    }
};

ParsedBlock ParseBlock(const InputChunk& chunk, const BlockRules& rules);
FormattedBlock FormatBlock(const InputChunk& chunk, const BlockRules& rules);

}  // namespace sortwell
