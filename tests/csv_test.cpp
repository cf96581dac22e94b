// Delimited list files: CSV records read into fields and written back, the records of a file in
// each format with their lines and the malformed ones counted, and gzip inputs.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "byte_text.h"
#include "text/csv_fields.h"
#include "io/gzip_input.h"
#include "input/input_reader.h"
#include "job_fakes.h"
#include "memory_input.h"
#include "input/record_format.h"

namespace sortwell {
namespace {

using namespace std::string_literals;
using test_text::Escaped;

// The records of a whole file, each as its fields, read in pieces of every size.
std::vector<std::vector<std::string>> ReadAll(const std::string& text, const CsvDialect& d,
                                              std::vector<bool>* malformed = nullptr) {
    std::vector<std::vector<std::string>> out;
    CsvRecord record;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = ReadCsvRecord(text, pos, true, d, record);
        EXPECT_NE(end, std::string_view::npos);
        // A record never ends before the bytes it needs are there: cut short, it asks for more.
        if (end != text.size()) {
            CsvRecord partial;
            for (size_t cut = pos + 1; cut < end; ++cut) {
                const size_t got = ReadCsvRecord(std::string_view(text).substr(0, cut), pos,
                                                 false, d, partial);
                EXPECT_EQ(got, std::string_view::npos) << Escaped(text) << " cut at " << cut;
            }
        }
        std::vector<std::string> fields;
        for (size_t i = 0; i < record.fieldCount; ++i) fields.push_back(record.fields[i]);
        out.push_back(fields);
        if (malformed) malformed->push_back(record.malformed);
        pos = end;
    }
    return out;
}

std::string Written(const std::vector<std::string>& fields, char delimiter) {
    std::string out;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out += delimiter;
        AppendCsvField(out, fields[i], delimiter);
    }
    return out;
}

TEST(CsvFields, RecordsTheirFieldsAndWrittenForms) {
    struct Case {
        std::string line;  // one record, with its line end
        std::vector<std::string> fields;
        std::string written;  // without its line end
        bool malformed = false;
    } cases[] = {
        {"a@x,Ann,1\n", {"a@x", "Ann", "1"}, "a@x,Ann,1"},
        {"z@x.com,\"Smith, John\",555\n", {"z@x.com", "Smith, John", "555"},
         "z@x.com,\"Smith, John\",555"},
        {"\"say \"\"hi\"\"\",b\r\n", {"say \"hi\"", "b"}, "\"say \"\"hi\"\"\",b"},
        {"a,\"two\nlines\",c\n", {"a", "two\nlines", "c"}, "a,\"two\nlines\",c"},
        {"a,\"crlf\r\ninside\"\r\n", {"a", "crlf\r\ninside"}, "a,\"crlf\r\ninside\""},
        {"\"needless\",b\n", {"needless", "b"}, "needless,b"},
        {"a,,\n", {"a", "", ""}, "a,,"},
        {"\"\"\n", {""}, ""},
        {"\n", {""}, ""},
        {"lone\rcr,b\n", {"lone\rcr", "b"}, "\"lone\rcr\",b"},
        // Malformed: read as the plain line, cut at every delimiter.
        {"bad\"x@y,1,2\n", {"bad\"x@y", "1", "2"}, "\"bad\"\"x@y\",1,2", true},
        {"\"a\"b,c\n", {"\"a\"b", "c"}, "\"\"\"a\"\"b\",c", true},
        {"\"open,x\nnext\n", {"\"open", "x"}, "\"\"\"open\",x", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Escaped(c.line));
        std::vector<bool> malformed;
        const auto records = ReadAll(c.line, CsvDialect{}, &malformed);
        ASSERT_GE(records.size(), 1u);
        EXPECT_EQ(records[0], c.fields);
        EXPECT_EQ(malformed[0], c.malformed);
        EXPECT_EQ(Written(records[0], ','), c.written);
    }
    // The line after a quote left open is read as a record of its own.
    EXPECT_EQ(ReadAll("\"open,x\nnext\n", CsvDialect{}),
              (std::vector<std::vector<std::string>>{{"\"open", "x"}, {"next"}}));
    // A quoted field longer than the bound is malformed, not waited for.
    CsvRecord record;
    const std::string longField = "\"" + std::string(100, 'a') + "\n" + "b\n";
    EXPECT_EQ(ReadCsvRecord(longField, 0, false, CsvDialect{}, record, 50),
              longField.find('\n') + 1);
    EXPECT_TRUE(record.malformed);
}

TEST(CsvFields, DelimitersAndDoubleByteCharacters) {
    const std::string gbkBar = "\xD5\x7C";  // a GBK character whose trail byte is '|'
    const std::string utf8 = "\xE4\xB8\xAD";
    struct Case {
        CsvDialect dialect;
        std::string line;
        std::vector<std::string> fields;
    } cases[] = {
        {{';', true, DelimiterScan::Bytes}, "a;\"b;c\";d\n", {"a", "b;c", "d"}},
        {{'\t', true, DelimiterScan::Bytes}, "a\tb,c\n", {"a", "b,c"}},
        {{',', false, DelimiterScan::Bytes}, "\"a,b\",c\n", {"\"a", "b\"", "c"}},
        {{'|', true, DelimiterScan::Gbk}, "x" + gbkBar + "|y\n", {"x" + gbkBar, "y"}},
        {{'|', true, DelimiterScan::Mixed}, "x" + gbkBar + "|y\n", {"x" + gbkBar, "y"}},
        {{'|', true, DelimiterScan::Mixed}, utf8 + "|y\n", {utf8, "y"}},
        {{'|', true, DelimiterScan::Bytes}, "x" + gbkBar + "|y\n", {"x\xD5", "", "y"}},
        // A lead byte without its trail byte never takes the line end after it.
        {{'|', true, DelimiterScan::Gbk}, "a|b\xAA\n", {"a", "b\xAA"}},
        // A field ending in a lone lead byte is written quoted, so the delimiter after it
        // stays one.
        {{'|', true, DelimiterScan::Gbk}, "\"b\xAA\"|c\n", {"b\xAA", "c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Escaped(c.line));
        const auto records = ReadAll(c.line, c.dialect);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0], c.fields);
        if (!c.dialect.quoting) continue;
        // Written back, the record reads as the same fields.
        const auto again = ReadAll(Written(records[0], c.dialect.delimiter) + "\n", c.dialect);
        ASSERT_EQ(again.size(), 1u);
        EXPECT_EQ(again[0], c.fields);
    }
    // A GBK text whose last character is a pair stays unquoted.
    std::string field = "\xD5\xC5";
    std::string out;
    AppendCsvField(out, field, '|');
    EXPECT_EQ(out, field);
}

TEST(CsvFields, LineEscapesRoundTripAndKeepEquality) {
    const std::string texts[] = {"", "plain@x", "a,b", "\x01", "\x01" "1", "x\ny\r\n\0z\x1A"s,
                                 "\x01\x01,,"};
    for (const std::string& a : texts) {
        std::string escaped;
        AppendLineEscaped(escaped, a);
        EXPECT_EQ(escaped.find_first_of(",\n\r\x1A"s + '\0'), std::string::npos) << Escaped(a);
        std::string back;
        AppendLineUnescaped(back, escaped);
        EXPECT_EQ(back, a);
        for (const std::string& b : texts) {
            std::string other;
            AppendLineEscaped(other, b);
            EXPECT_EQ(escaped == other, a == b) << Escaped(a) << " " << Escaped(b);
        }
    }
}

struct SourceItem {
    std::string key, out;
    uint64_t line;
    bool header;
    bool operator==(const SourceItem&) const = default;
};

std::vector<SourceItem> Items(const std::string& bytes, const RecordFormat& format, Layout layout,
                              RecordSource::Role role = RecordSource::Role::Input,
                              RecordSource* malformedFrom = nullptr) {
    std::vector<SourceItem> items;
    for (const size_t piece : {size_t{1}, size_t{3}, size_t{1} << 20}) {
        testing::MemoryInput file(bytes, piece);
        RecordSource source(file, format, layout, role);
        std::vector<SourceItem> got;
        RecordSource::Item item;
        const std::atomic<bool> stop{false};
        while (source.Next(item, stop)) {
            got.push_back({std::string(item.key), std::string(item.out), item.line, item.header});
        }
        if (piece == 1) {
            items = got;
            if (malformedFrom) {
                EXPECT_EQ(source.MalformedRecords(), malformedFrom->MalformedRecords());
            }
        } else {
            EXPECT_EQ(got.size(), items.size()) << "read in pieces of " << piece;
            EXPECT_TRUE(got == items) << "read in pieces of " << piece;
        }
    }
    return items;
}

TEST(RecordSource, RecordsWithTheirLinesInEachFormat) {
    RecordFormat csv;
    csv.csv = true;
    csv.header = true;
    const std::string file = "email,name,contact\r\nz@x,\"two\nlines\",5\r\n\"a\"\"q\",,6\nb\"x,7\n"
                             "last,9\x1A" "after,0\n";
    EXPECT_EQ(Items(file, csv, Layout::AddressContact),
              (std::vector<SourceItem>{{"email", "email,contact", 1, true},
                                       {"z@x", "z@x,5", 2, false},
                                       {"a\"q", "\"a\"\"q\",6", 4, false},
                                       {"b\"x", "\"b\"\"x\"", 5, false},
                                       {"last", "last", 6, false}}));

    RecordFormat column;
    column.keyColumn = 2;
    column.delimiter = ';';
    EXPECT_EQ(Items("1;a@x;n;c\n2\n", column, Layout::AddressNameContact),
              (std::vector<SourceItem>{{"a@x", "1;a@x;n;c", 1, false}, {"", "2", 2, false}}));

    // The plain format with a header: lines as the job reads them, written in the layout.
    RecordFormat header;
    header.header = true;
    EXPECT_EQ(Items("e,n,c\na,,c\nb,n\0x\n"s, header, Layout::AddressNameContact),
              (std::vector<SourceItem>{{"e", "e,n,c", 1, true},
                                       {"a", "a,c", 2, false},
                                       {"b", "b,n", 3, false}}));

    // An exclusion file: the first field with --csv, else the whole line.
    EXPECT_EQ(Items("\"a,b\",x\n", csv, Layout::Address, RecordSource::Role::Exclusion),
              (std::vector<SourceItem>{{"a,b", "", 1, false}}));
    EXPECT_EQ(Items("1;a@x\n", column, Layout::Address, RecordSource::Role::Exclusion),
              (std::vector<SourceItem>{{"1;a@x", "", 1, false}}));
}

TEST(RecordSource, MalformedRecordsAreCountedFromTheirFirstLine) {
    RecordFormat csv;
    csv.csv = true;
    testing::MemoryInput file("ok,1\nx\"y,2\nok,3\n\"open\n", 2);
    RecordSource source(file, csv, Layout::Address, RecordSource::Role::Input);
    RecordSource::Item item;
    const std::atomic<bool> stop{false};
    std::vector<std::string> keys;
    while (source.Next(item, stop)) keys.emplace_back(item.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"ok", "x\"y", "ok", "\"open"}));
    EXPECT_EQ(source.MalformedRecords(), 2u);
    EXPECT_EQ(source.FirstMalformedLine(), 2u);
    EXPECT_TRUE(source.ReadToEnd());
}

TEST(CsvFields, VerbatimLinesEndBeforeTheFirstLineThatNeedsAChange) {
    struct Case {
        std::string text;
        size_t length;
        uint64_t lines;
    };
    const std::string longLine(40, 'a');
    const Case cases[] = {
        {"a,b\r\nc\n", 7, 2},
        {"a,b\r\nc", 5, 1},                         // the last line may go on
        {"", 0, 0},
        {"\n\r\n,x\n", 6, 3},                        // empty lines and an empty first field
        {"a\nb\"c\nd\n", 2, 1},                      // a quote
        {"a\nb\x01\nd\n", 2, 1},                     // the escape byte
        {"a\nb\0c\nd\n"s, 2, 1},                     // NUL
        {"a\nb\rc\nd\n", 2, 1},                      // a CR not before LF
        {"a\nb\r", 2, 1},                            // a CR whose next byte is not there yet
        {longLine + "\n" + longLine + "\"\n", 41, 1},  // found 16 bytes at a time
        {longLine + "\r\n" + longLine + "\r" + longLine + "\n", 42, 1},
    };
    for (const Case& c : cases) {
        uint64_t lines = 99;
        EXPECT_EQ(VerbatimLines(c.text, lines), c.length) << Escaped(c.text);
        EXPECT_EQ(lines, c.lines) << Escaped(c.text);
    }
}

// A job's files in the format: the lines the job reads, and an output written from them.
TEST(RecordFormatFiles, LinesTakenAsTheyAreAndTurnedLinesComeBackAsWritten) {
    RecordFormat csv;
    csv.csv = true;
    csv.header = true;
    // Plain lines (taken as they are) among records that must be turned into the inner form,
    // enough of them to cross many reads.
    std::string file = "email,name,contact\r\n";
    for (int i = 0; i < 3000; ++i) {
        const std::string n = std::to_string(i);
        file += "p" + n + "@x,name " + n + ",\r\n";
        if (i % 7 == 0) file += "\"q" + n + "@x\",\"Smith, John\",5\r\n";
        if (i % 11 == 0) file += "cr" + n + "\r@x,a\n";
        if (i % 13 == 0) file += "nul" + n + "@x,\0\n"s;
        if (i % 17 == 0) file += "\n,only name\n";
        if (i % 19 == 0) file += "e\x01" + n + "@x\n";
        if (i % 23 == 0) file += "bad\"" + n + "@x,1\n";  // malformed
    }
    file += "last@x,no line end";

    // What the records are, read one by one.
    std::vector<SourceItem> records = Items(file, csv, Layout::AddressNameContact);
    std::string expected = "email,name,contact\r\n";
    for (const SourceItem& r : records) {
        if (!r.header) expected += r.out + "\r\n";
    }
    testing::MemoryInput reference(file, SIZE_MAX);
    RecordSource counted(reference, csv, Layout::AddressNameContact, RecordSource::Role::Input);
    RecordSource::Item item;
    const std::atomic<bool> stop{false};
    while (counted.Next(item, stop)) {}

    for (const size_t piece : {size_t{5}, size_t{4096}, size_t{1} << 20}) {
        for (const size_t readSize : {size_t{7}, size_t{1} << 20}) {
            auto memory = std::make_shared<testing::MemoryFileSystem>();
            memory->inputs["in.csv"] = file;
            memory->readPiece = piece;
            auto notes = std::make_shared<RecordFormatNotes>();
            auto files = WithRecordFormat(memory, csv, Layout::AddressNameContact, {"in.csv"},
                                          "", notes);
            int error = 0;
            auto in = files->OpenRead("in.csv", error);
            ASSERT_TRUE(in);
            std::string inner;
            std::string buffer(readSize, '\0');
            for (IoResult got; (got = in->Read(buffer.data(), readSize, stop)).bytes != 0;) {
                inner.append(buffer, 0, got.bytes);
            }
            // The job takes each line's first field as the key and writes the line as it is.
            std::vector<std::string> lines;
            for (size_t at = 0; at < inner.size();) {
                size_t lf = inner.find('\n', at);
                ASSERT_NE(lf, std::string::npos) << "every inner line ends in LF";
                std::string line = inner.substr(at, lf - at);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                lines.push_back(line);
                at = lf + 1;
            }
            ASSERT_EQ(lines.size(), records.size() - 1) << piece << " " << readSize;
            for (size_t i = 0; i < lines.size(); ++i) {
                EXPECT_EQ(lines[i].substr(0, lines[i].find(',')), JobKey(records[i + 1].key, csv))
                    << Escaped(lines[i]);
            }
            auto out = files->OpenBeside("out.csv", false, error);
            ASSERT_TRUE(out);
            std::string written;
            for (const std::string& line : lines) written += line + "\r\n";
            // In writes of every size, some ending inside a line.
            for (size_t at = 0; at < written.size(); at += readSize) {
                ASSERT_EQ(out->Write(written.data() + at, std::min(readSize, written.size() - at)), 0);
            }
            ASSERT_EQ(out->Close(), 0);
            ASSERT_EQ(out->Commit(), 0);
            EXPECT_TRUE(memory->Output("out.csv") == expected) << piece << " " << readSize;
            ASSERT_EQ(notes->MalformedFiles().size(), 1u);
            EXPECT_EQ(notes->MalformedFiles()[0].records, counted.MalformedRecords());
            EXPECT_EQ(notes->MalformedFiles()[0].firstLine, counted.FirstMalformedLine());
        }
    }
}

TEST(RecordFormatOptions, Delimiters) {
    EXPECT_EQ(ParseDelimiter(";"), ';');
    EXPECT_EQ(ParseDelimiter("\\t"), '\t');
    EXPECT_EQ(ParseDelimiter("\t"), '\t');
    for (const std::string bad : {"", ";;", "\"", "\n", "\r", "\\n"}) {
        EXPECT_EQ(ParseDelimiter(bad), std::nullopt) << Escaped(bad);
    }
}

std::string Gzip(const std::string& bytes) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, bytes.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct Gunzipped {
    std::string bytes;
    int error = 0;
    std::optional<uint64_t> sizeAfter;
};

Gunzipped ReadThroughGzip(const std::string& file, size_t piece) {
    auto input = GunzipWhenCompressed(std::make_unique<testing::MemoryInput>(file, piece));
    Gunzipped out;
    const std::atomic<bool> stop{false};
    char buffer[7];
    for (;;) {
        const IoResult got = input->Read(buffer, sizeof buffer, stop);
        out.bytes.append(buffer, got.bytes);
        if (got.error != 0) out.error = got.error;
        if (got.bytes == 0) break;
    }
    out.sizeAfter = input->RegularSize();
    return out;
}

TEST(GzipInput, CompressedPlainAndDamagedFiles) {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "user" + std::to_string(i) + "@example.com,name\n";
    const std::string gz = Gzip(text);
    std::string damaged = gz;
    damaged[damaged.size() / 2] ^= 0x55;
    damaged[damaged.size() / 2 + 1] ^= 0x55;
    struct Case {
        std::string name;
        std::string file;
        std::string bytes;  // empty: only the error is looked at
        int error;
    } cases[] = {
        {"compressed", gz, text, 0},
        {"two members", gz + Gzip("tail@x\n"), text + "tail@x\n", 0},
        {"plain", text, text, 0},
        {"one byte", "\x1F", "\x1F", 0},
        {"empty", "", "", 0},
        {"cut short", gz.substr(0, gz.size() - 9), "", kErrorGzipCutShort},
        {"damaged", damaged, "", kErrorGzipDamaged},
        {"garbage after a member", gz + "junk", text, kErrorGzipDamaged},
    };
    for (const Case& c : cases) {
        for (const size_t piece : {size_t{1}, size_t{4096}}) {
            SCOPED_TRACE(c.name + ", pieces of " + std::to_string(piece));
            const Gunzipped got = ReadThroughGzip(c.file, piece);
            EXPECT_EQ(got.error, c.error);
            if (!c.bytes.empty()) {
                EXPECT_EQ(got.bytes.size(), c.bytes.size());
                EXPECT_TRUE(got.bytes == c.bytes);
            }
            // Read whole, a file gives the size of what it held, so that a reader that
            // compares the two sees no change.
            if (c.error == 0) {
                EXPECT_EQ(got.sizeAfter, c.bytes.size());
            }
        }
    }
    EXPECT_STREQ(GzipErrorText(kErrorGzipDamaged), "damaged gzip data");
    EXPECT_EQ(ErrorText(kErrorGzipCutShort), "gzip data cut short");
}

// Progress goes against the files' sizes on disk: the blocks of a compressed input count the
// compressed bytes they took, also read in the CSV format; a plain input's blocks their bytes.
TEST(GzipInput, BlocksCountTheStoredBytesTheyTook) {
    std::string text;
    for (int i = 0; i < 40000; ++i) text += "user" + std::to_string(i) + "@example.com,name\n";
    auto memory = std::make_shared<testing::MemoryFileSystem>();
    memory->inputs["list.gz"] = Gzip(text);
    memory->inputs["list.txt"] = text;
    memory->readPiece = 4096;
    RecordFormat csv;
    csv.csv = true;
    const std::atomic<bool> stop{false};
    const std::vector<std::string> paths = {"list.gz", "list.txt"};
    for (const bool inCsv : {false, true}) {
        std::shared_ptr<IFileSystem> files = WithGzipInputs(memory);
        if (inCsv) files = WithRecordFormat(files, csv, Layout::Address, paths, "", std::make_shared<RecordFormatNotes>());
        InputReader reader(*files, paths, 16384, stop);
        std::map<size_t, uint64_t> stored, blocks;
        for (InputChunk chunk; reader.Next(chunk);) {
            stored[chunk.fileIndex] += chunk.storedBytes;
            ++blocks[chunk.fileIndex];
        }
        SCOPED_TRACE(inCsv ? "csv" : "plain");
        EXPECT_GT(blocks[0], 10u);
        EXPECT_EQ(stored[0], memory->inputs["list.gz"].size());
        EXPECT_EQ(stored[1], text.size());
    }
}

}  // namespace
}  // namespace sortwell
