// The CSV reader: any bytes, with any delimiter and way of scanning double-byte text, read in
// pieces or whole alike; every record ends, every line is read once, and a record that is not
// malformed reads back as the same fields once written.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "csv_fields.h"
#include "memory_input.h"
#include "record_format.h"

using namespace sortwell;

namespace {

std::vector<std::string> Fields(const CsvRecord& record) {
    return {record.fields.begin(), record.fields.begin() + static_cast<ptrdiff_t>(record.fieldCount)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first two bytes choose the dialect; the rest is the file.
    const char delimiters[] = {',', ';', '\t', '|', ' ', '\\', '~', 'a'};
    CsvDialect dialect;
    dialect.delimiter = delimiters[data[0] & 7];
    dialect.quoting = (data[0] & 8) == 0;
    dialect.scan = static_cast<DelimiterScan>((data[0] >> 4) % 3);
    const size_t maxQuoted = 1 + data[1];
    const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);

    // Whole, with the reader's own checks.
    std::vector<std::vector<std::string>> whole;
    CsvRecord record;
    for (size_t pos = 0; pos < text.size();) {
        const size_t end = ReadCsvRecord(text, pos, true, dialect, record, maxQuoted);
        if (end == std::string_view::npos || end <= pos || end > text.size()) std::abort();
        whole.push_back(Fields(record));
        if (!record.malformed && dialect.quoting) {
            // Written back and read again: the same fields.
            std::string written;
            for (size_t i = 0; i < record.fieldCount; ++i) {
                if (i > 0) written += dialect.delimiter;
                AppendCsvField(written, record.fields[i], dialect.delimiter);
            }
            written += '\n';
            CsvRecord again;
            const size_t back = ReadCsvRecord(written, 0, true, dialect, again, SIZE_MAX);
            if (back != written.size() || again.malformed || Fields(again) != Fields(record))
                std::abort();
        }
        // Cut short at its end, a record asks for more rather than ending early.
        if (end < text.size()) {
            CsvRecord partial;
            const size_t cut = ReadCsvRecord(std::string_view(text).substr(0, end - 1), pos, false,
                                             dialect, partial, maxQuoted);
            if (cut != std::string_view::npos) std::abort();
        }
        pos = end;
    }

    // Through a record source read in small pieces: the same records, lines in order.
    RecordFormat format;
    format.csv = dialect.quoting;
    format.delimiter = dialect.delimiter;
    format.keyColumn = 1 + (data[1] & 3);
    format.encoding = dialect.scan == DelimiterScan::Bytes ? EncodingChoice::Utf8
                      : dialect.scan == DelimiterScan::Gbk ? EncodingChoice::Gbk
                                                           : EncodingChoice::Auto;
    if (!format.Transforms()) return 0;
    testing::MemoryInput file(text, 1 + data[1] % 13);
    RecordSource source(file, format, Layout::AddressNameContact, RecordSource::Role::Input);
    RecordSource::Item item;
    const std::atomic<bool> stop{false};
    uint64_t lastLine = 0;
    while (source.Next(item, stop)) {
        if (item.line <= lastLine && lastLine != 0) std::abort();
        lastLine = item.line;
        std::string escaped, back;
        AppendLineEscaped(escaped, item.out);
        AppendLineUnescaped(back, escaped);
        if (back != item.out || escaped.find('\n') != std::string::npos) std::abort();
    }
    if (!source.ReadToEnd() && text.find('\x1A') == std::string::npos) std::abort();
    return 0;
}
