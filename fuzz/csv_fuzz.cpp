// The CSV reader: any bytes, with any delimiter and way of scanning double-byte text, read in
// pieces or whole alike; every record ends, every line is read once, and a record that is not
// malformed reads back as the same fields once written. A job's files in the format: the
// lines a job reads (records turned into one line, or taken as they are) come back as the
// records are written.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "text/csv_fields.h"
#include "memory_input.h"
#include "input/record_format.h"

using namespace sortwell;

namespace {

std::vector<std::string> Fields(const CsvRecord& record) {
    return {record.fields.begin(), record.fields.begin() + static_cast<ptrdiff_t>(record.fieldCount)};
}

// One input, read in pieces, and outputs kept in memory.
class OneFileSystem final : public IFileSystem {
  public:
    OneFileSystem(std::string input, size_t piece) : input_(std::move(input)), piece_(piece) {}
    std::unique_ptr<IInputFile> OpenRead(const std::string&, int& error) override {
        error = 0;
        return std::make_unique<testing::MemoryInput>(input_, piece_);
    }
    std::unique_ptr<IOutputFile> OpenWrite(const std::string&, int& error) override {
        error = 0;
        return std::make_unique<Output>(written);
    }
    std::unique_ptr<IOutputFile> OpenBeside(const std::string&, bool, int& error) override {
        error = 0;
        return std::make_unique<Output>(written);
    }
    std::optional<FileIdentity> Identify(const std::string&) override { return std::nullopt; }
    std::optional<uint64_t> RegularSize(const std::string&) override { return input_.size(); }
    std::optional<std::string> MakePrivateFolder(const std::string&, int& error) override {
        error = EACCES;
        return std::nullopt;
    }
    void Remove(const std::string&) override {}

    std::string written;

  private:
    class Output final : public IOutputFile {
      public:
        explicit Output(std::string& to) : to_(to) {}
        int Write(const char* data, size_t size) override {
            to_.append(data, size);
            return 0;
        }
        int Close() override { return 0; }
        int Commit() override { return 0; }
        void Discard() override {}

      private:
        std::string& to_;
    };
    std::string input_;
    size_t piece_;
};

// The job's lines of the file in `format`, each written back as the job writes it (its line as
// it stands, with CR LF): the records as the format writes them, after the file's byte-order
// mark when it had one.
void CheckInnerLines(const std::string& text, const RecordFormat& format, size_t piece) {
    if (!format.Transforms()) return;  // the job's own reader and layout take such files
    const std::atomic<bool> stop{false};
    std::string expected;
    bool marked = false;
    {
        testing::MemoryInput file(text, piece);
        RecordSource source(file, format, Layout::AddressNameContact, RecordSource::Role::Input);
        RecordSource::Item item;
        while (source.Next(item, stop)) {
            if (!item.header) expected.append(item.out).append("\r\n");
        }
        marked = source.ByteOrderMark();
    }
    auto memory = std::make_shared<OneFileSystem>(text, piece);
    auto files = WithRecordFormat(memory, format, Layout::AddressNameContact, {"in"}, "",
                                  std::make_shared<RecordFormatNotes>());
    int error = 0;
    std::unique_ptr<IInputFile> in = files->OpenRead("in", error);
    std::string inner;
    char buffer[97];
    for (IoResult got; (got = in->Read(buffer, sizeof buffer, stop)).bytes != 0;) {
        inner.append(buffer, got.bytes);
    }
    std::string lines;
    for (size_t at = 0; at < inner.size();) {
        const size_t lf = inner.find('\n', at);
        if (lf == std::string::npos) std::abort();  // every line the job reads ends
        size_t end = lf;
        if (end > at && inner[end - 1] == '\r') --end;
        lines.append(inner, at, end - at).append("\r\n");
        at = lf + 1;
    }
    std::unique_ptr<IOutputFile> out = files->OpenBeside("out", false, error);
    // Written in pieces that end inside lines.
    for (size_t at = 0; at < lines.size(); at += 61) {
        out->Write(lines.data() + at, std::min<size_t>(61, lines.size() - at));
    }
    out->Close();
    // An export that came with a byte-order mark is written back with one.
    const std::string_view mark = "\xEF\xBB\xBF";
    if (marked) {
        if (memory->written.compare(0, mark.size(), mark) != 0) std::abort();
        memory->written.erase(0, mark.size());
    }
    if (format.header) {
        // The header of the file comes first; what follows is the records.
        const size_t after = memory->written.size() - std::min(memory->written.size(), expected.size());
        if (memory->written.compare(after, std::string::npos, expected) != 0) std::abort();
    } else if (memory->written != expected) {
        std::abort();
    }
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

    // The file as a job reads and writes it; with the options that let lines through as they
    // are when nothing in them needs a change.
    RecordFormat plainKey = format;
    plainKey.keyColumn = 1;
    plainKey.delimiter = ',';
    plainKey.header = (data[1] & 4) != 0;
    CheckInnerLines(text, plainKey, 1 + data[1] % 13);
    CheckInnerLines(text, format, 1 + data[1] % 7);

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
