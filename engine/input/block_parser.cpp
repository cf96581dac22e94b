#include "block_parser.h"

#include <cstring>

#include "byte_hash.h"
#include "line_layout.h"
#include "text_lines.h"

namespace sortwell {

namespace {

constexpr size_t kBatch = 32;  // lines whose exclusion slots are fetched together

// A line with the length of its first field, the address as it is compared (its letters
// folded when case is ignored) and the hash of that.
struct BatchLine {
    std::string_view line;
    size_t addressLength;
    std::string_view key;
    uint64_t hash;
    std::string folded;  // holds the key when folding changed it
};

void PrepareKey(BatchLine& line, const BlockRules& rules) {
    const std::string_view address = line.line.substr(0, line.addressLength);
    line.key = rules.ignoreCase ? FoldCase(address, rules.codePage, line.folded) : address;
    line.hash = HashBytes(line.key);
    if (rules.exclusions) rules.exclusions->Prefetch(line.key, line.hash);
}

// Walks a block's lines a batch at a time: the keys of a batch are hashed and their exclusion
// slots fetched before any of them is looked up.
template <typename EachLine>
uint64_t ForEachLine(const InputChunk& chunk, const BlockRules& rules, EachLine each) {
    const bool keys = rules.exclusions || rules.hashAddresses;
    TextLines lines(chunk.Text(), chunk.hasNul);
    BatchLine batch[kBatch];
    uint64_t count = 0;
    for (;;) {
        size_t n = 0;
        for (std::string_view line; n < kBatch && lines.Next(line, batch[n].addressLength);) {
            batch[n].line = line;
            if (keys) PrepareKey(batch[n], rules);
            ++n;
        }
        if (n == 0) return count;
        count += n;
        for (size_t i = 0; i < n; ++i) {
            const BatchLine& b = batch[i];
            const bool excluded = rules.exclusions && rules.exclusions->Contains(b.key, b.hash);
            each(b, excluded);
        }
    }
}

}  // namespace

ParsedBlock ParseBlock(const InputChunk& chunk, const BlockRules& rules) {
    ParsedBlock out;
    const std::string_view text = chunk.Text();
    out.inputBytes = text.size();
    // Formatted lines are never longer than the input lines, LF included; the last line of a
    // file may lack its LF.
    out.bytes = std::make_unique_for_overwrite<char[]>(text.size() + 1);
    out.records.reserve(text.size() / 24 + 16);
    if (rules.hashAddresses) out.hashes.reserve(text.size() / 24 + 16);
    char* p = out.bytes.get();
    out.lines = ForEachLine(chunk, rules, [&](const BatchLine& b, bool excluded) {
        const std::string_view address = b.line.substr(0, b.addressLength);
        if (rules.suffix && rules.suffix().Matches(address)) {
            ++out.dropped;
            return;
        }
        const size_t offset = static_cast<size_t>(p - out.bytes.get());
        // An excluded record keeps only its address, which orders it.
        const size_t length =
            excluded ? (std::memcpy(p, address.data(), address.size()), address.size())
                     : FormatLine(rules.layout, b.line, b.addressLength, p);
        p[length] = '\n';
        p += length + 1;
        out.records.push_back(Record::Make(address, offset, excluded));
        if (rules.hashAddresses) out.hashes.push_back(b.hash);
    });
    out.size = static_cast<size_t>(p - out.bytes.get());
    return out;
}

FormattedBlock FormatBlock(const InputChunk& chunk, const BlockRules& rules) {
    FormattedBlock out;
    const std::string_view text = chunk.Text();
    out.inputBytes = text.size();
    // Each line grows by at most its CR LF.
    out.lines = ByteBlock(text.size() + 2 * (text.size() / 8 + 2));
    char* p = out.lines.data();
    char* end = out.lines.data() + out.lines.capacity();
    ForEachLine(chunk, rules, [&](const BatchLine& b, bool excluded) {
        if (excluded) {
            ++out.excluded;
            out.excludedAtEnd = true;
            return;
        }
        if (static_cast<size_t>(end - p) < b.line.size() + 2) {
            const size_t used = static_cast<size_t>(p - out.lines.data());
            out.lines.SetSize(used);
            out.lines.Reserve(out.lines.capacity() * 2 + b.line.size() + 2);
            p = out.lines.data() + used;
            end = out.lines.data() + out.lines.capacity();
        }
        p += FormatLine(rules.layout, b.line, b.addressLength, p);
        *p++ = '\r';
        *p++ = '\n';
        ++out.count;
        out.excludedAtEnd = false;
    });
    out.lines.SetSize(static_cast<size_t>(p - out.lines.data()));
    return out;
}

}  // namespace sortwell
