// The formats of list files beyond the plain one: quoted CSV, a header line, any key column and
// delimiter. A job sees such files through a file system that hands it each record as one
// plain line (its key, then the record as it is to be written) and turns those lines back
// into records, below the header, as the output files are written.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "text/csv_fields.h"
#include "io/file_io.h"
#include "model/job_settings.h"

namespace sortwell {

struct RecordFormat {
    bool csv = false;        // fields as RFC 4180 has them
    bool header = false;     // the first line (record) of each input is a header
    size_t keyColumn = 1;    // the address column, from 1
    char delimiter = ',';
    EncodingChoice encoding = EncodingChoice::Auto;  // for a delimiter of 0x40 or more
    // The key column or the delimiter was asked for, whatever its value: a list cut by the
    // format's rules is written by them too, even with the plain format's values.
    bool keyColumnGiven = false;
    bool delimiterGiven = false;

    // Any of the options asked for.
    bool Active() const { return header || Transforms(); }
    // Records are cut and written by these rules rather than the plain format's.
    bool Transforms() const {
        return csv || keyColumnGiven || delimiterGiven || keyColumn != 1 || delimiter != ',';
    }
    CsvDialect Dialect() const;
};

// The largest key column accepted.
inline constexpr size_t kMaxKeyColumn = 100000;

// A delimiter as typed: one byte, or "\t" for a tab. nullopt when it is neither, or a byte
// that cannot separate fields (a quote, CR, LF, NUL).
std::optional<char> ParseDelimiter(const std::string& text);

// What reading found across a job's files: the inputs' headers and the records whose quoting
// was malformed. Shared by the job's threads.
class RecordFormatNotes {
  public:
    struct Malformed {
        std::string path;
        uint64_t records = 0;
        uint64_t firstLine = 0;
    };
    // The header of input `index`, in the form it is written.
    void NoteHeader(size_t index, std::string header);
    // The header written at the top of each output file: that of the first input with one.
    std::optional<std::string> Header() const;
    // With --csv, input `index` started with a UTF-8 byte-order mark (not part of its first
    // field); when the first input did, every output file starts with one.
    void NoteByteOrderMark(size_t index);
    bool FirstInputMarked() const;
    // A file read to its end: replaces an earlier note of the same file.
    void NoteMalformed(const Malformed& note);
    std::vector<Malformed> MalformedFiles() const;

    // Lines of the job's inner form of the inputs told apart from the lines of the files (a
    // header, a record over several lines): asked for before the job starts, by a report that
    // names records by where they start in their file.
    void TrackLines() { tracksLines_ = true; }
    bool TracksLines() const { return tracksLines_; }
    // From inner line `innerLine` of input `index` on, inner lines stand that many lines from
    // where they start in the file, `sourceLine`.
    void NoteLineStart(size_t index, uint64_t innerLine, uint64_t sourceLine);
    // Where inner line `innerLine` of input `index` starts in its file.
    uint64_t SourceLine(size_t index, uint64_t innerLine) const;

  private:
    mutable std::mutex mutex_;
    bool tracksLines_ = false;
    // For each input, the inner lines from which the distance changed, and the file's line there.
    std::map<size_t, std::vector<std::pair<uint64_t, uint64_t>>> lineStarts_;
    std::map<size_t, std::string> headers_;
    std::map<std::string, Malformed> malformed_;
    bool firstInputMarked_ = false;
};

// The records of one file, read with a format's rules. Inputs and exclusion files are read
// alike but for their key: an input's is the format's key column; with --csv an exclusion
// file's is its first field, else its whole line (an exclusion file has no header).
class RecordSource {
  public:
    enum class Role { Input, Exclusion };
    struct Item {
        std::string_view key;  // as read
        std::string_view out;  // the record in `layout`, quoted as the format writes it
        uint64_t line = 0;     // where the record starts, from 1
        bool header = false;
    };
    RecordSource(IInputFile& file, const RecordFormat& format, Layout layout, Role role);

    // The next record; false at the end of the file's text (a byte 0x1A ends it), after a
    // failed read (Error) or on a stop.
    bool Next(Item& item, const std::atomic<bool>& stop);
    // For an input in the layout that writes every field, with key column 1 and the delimiter
    // ',': copies to `out` (at most `size` bytes) the whole lines from here on that the job may
    // take as they are, its inner form of their records being the lines themselves (see
    // VerbatimLines). Returns the bytes copied; 0 when the next record is not such a line.
    size_t TakeVerbatim(char* out, size_t size, const std::atomic<bool>& stop);
    // The next record is a whole line TakeVerbatim would take (it is in the buffer already).
    bool VerbatimNext() const;
    int Error() const { return error_; }
    // The line where the next record starts, from 1.
    uint64_t NextLine() const { return line_; }
    // The file's last byte was read (no 0x1A, no error, no stop came first).
    bool ReadToEnd() const { return readToEnd_; }
    uint64_t SourceBytes() const { return sourceBytes_; }
    uint64_t MalformedRecords() const { return malformed_; }
    uint64_t FirstMalformedLine() const { return firstMalformed_; }
    // With --csv, the file started with a UTF-8 byte-order mark, which was passed over.
    bool ByteOrderMark() const { return byteOrderMark_; }
    // Where a byte 0x1A ended the file's text before its last byte.
    std::optional<IInputFile::TextCut> CutShort() const { return cut_; }

  private:
    // Whether the file and its place allow lines taken as they are (see TakeVerbatim).
    bool MayTakeVerbatim() const;
    // Reads more of the file; false when nothing more can come.
    bool Fill(const std::atomic<bool>& stop);
    // Passes over a byte-order mark at the file's start (--csv only).
    void TakeByteOrderMark(const std::atomic<bool>& stop);
    void Format(Item& item);

    IInputFile& file_;
    const RecordFormat format_;
    const CsvDialect dialect_;
    const Layout layout_;
    const Role role_;
    std::string buf_;
    size_t pos_ = 0;
    bool atEnd_ = false;
    bool readToEnd_ = false;
    int error_ = 0;
    uint64_t sourceBytes_ = 0;
    uint64_t line_ = 1;
    bool first_ = true;
    CsvRecord record_;
    std::string out_;
    std::string plainLine_;
    uint64_t malformed_ = 0;
    uint64_t firstMalformed_ = 0;
    std::optional<IInputFile::TextCut> cut_;
    bool markChecked_ = false;
    bool byteOrderMark_ = false;
};

// The record that a line of the job's inner form holds, as it is written.
std::string_view RecordOfInnerLine(std::string_view line, std::string& scratch);

// A job's key as the job compares it: a transformed record's key with the bytes that would end
// or cut a line escaped.
std::string JobKey(std::string_view key, const RecordFormat& format);

// The file system of a job whose files are read in `format`: the inputs and the exclusion file
// are read through RecordSource, and every output file gets the header and its records back.
// Inputs are known by their path in `inputs`.
std::shared_ptr<IFileSystem> WithRecordFormat(std::shared_ptr<IFileSystem> files,
                                              const RecordFormat& format, Layout layout,
                                              std::vector<std::string> inputs,
                                              std::string exclusionPath,
                                              std::shared_ptr<RecordFormatNotes> notes);

// Sets a job up to read and write `format` (nothing when no option of it is asked for): its file
// system (the real one when it has none) and the layout the job uses inside. Call once the
// settings are built, before the job starts. Returns the notes the job's reading leaves.
std::shared_ptr<RecordFormatNotes> ApplyRecordFormat(JobSettings& settings,
                                                     const RecordFormat& format);

}  // namespace sortwell
