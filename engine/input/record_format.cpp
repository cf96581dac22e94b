/*
 * Turns delimited records and plain inputs with a header line into the one-line-per-record text a
 * job works on, and turns that text back into records on output. ApplyRecordFormat puts a
 * FormatFileSystem over the job's file systems, which chooses a wrapper for an opened file by its
 * path. RecordSource cuts the bytes into records; FormatInputFile hands them on as inner lines, or
 * copies runs of lines that need no change. FormatOutputFile undoes this on writing. Both sides
 * share one RecordFormatNotes: the readers must have noted the header and byte-order mark before
 * an output's first write, which puts them in front.
 */
#include "input/record_format.h"

#include <algorithm>
#include <cstring>

#include "text/line_layout.h"
#include "text/mail_record.h"
#include "text/ordered_key.h"

namespace sortwell {

namespace {

// Used both as the least amount asked of a source file at a time and as the size at which a batch
// of inner lines is full. A batch may pass it by the length of its last line.
constexpr size_t kReadPiece = size_t{64} << 10;
// Marks a line that holds a record in the job's inner form: its key, a comma, then this, then
// the record as it is written. A test line is written as typed and never starts so. A line
// that reads the same as a record as it does as a plain line (see VerbatimLines) is its own
// inner form, without the mark.
constexpr std::string_view kRecordMark = "\x01" "0";
// The UTF-8 byte-order mark some programs put at the start of an export.
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

}  // namespace

// Quotes have a meaning only in CSV mode. The scan follows the encoding because the second byte of
// a GBK character can equal an ASCII character such as '|' (0x7C), where a search by bytes would
// split the character. In UTF-8 the bytes of a longer character are all 0x80 or above, so bytes
// can be compared directly.
CsvDialect RecordFormat::Dialect() const {
    CsvDialect d;
    d.delimiter = delimiter;
    d.quoting = csv;
    d.scan = encoding == EncodingChoice::Utf8  ? DelimiterScan::Bytes
             : encoding == EncodingChoice::Gbk ? DelimiterScan::Gbk
                                               : DelimiterScan::Mixed;
    return d;
}

// Takes one byte, or a backslash followed by the letter t for a tab. An empty text, ";;" or a
// character of several UTF-8 bytes gives nullopt.
std::optional<char> ParseDelimiter(const std::string& text) {
    char c;
    if (text == "\\t") {
        c = '\t';
    } else if (text.size() == 1) {
        c = text[0];
    } else {
        return std::nullopt;
    }
    // These bytes already have a meaning to the record reader or the line code: quoting, line
    // ends, and the NUL that cuts a plain line short.
    if (c == '"' || c == '\r' || c == '\n' || c == '\0') return std::nullopt;
    return c;
}

// The first header noted for an index stays, so reading the same file again does not replace it.
void RecordFormatNotes::NoteHeader(size_t index, std::string header) {
    std::lock_guard lock(mutex_);
    headers_.try_emplace(index, std::move(header));
}

std::optional<std::string> RecordFormatNotes::Header() const {
    std::lock_guard lock(mutex_);
    if (headers_.empty()) return std::nullopt;
    return headers_.begin()->second;
}

// Only the mark of input 0 counts, since that alone decides whether the output starts with one.
// Marks of later inputs are dropped.
void RecordFormatNotes::NoteByteOrderMark(size_t index) {
    std::lock_guard lock(mutex_);
    if (index == 0) firstInputMarked_ = true;
}

bool RecordFormatNotes::FirstInputMarked() const {
    std::lock_guard lock(mutex_);
    return firstInputMarked_;
}

// Kept by path and overwritten, so a file read twice is listed once, with the counts of its latest
// complete reading, and not with the sum of both.
void RecordFormatNotes::NoteMalformed(const Malformed& note) {
    std::lock_guard lock(mutex_);
    malformed_[note.path] = note;
}

std::vector<RecordFormatNotes::Malformed> RecordFormatNotes::MalformedFiles() const {
    std::lock_guard lock(mutex_);
    std::vector<Malformed> notes;
    for (const auto& [path, note] : malformed_) notes.push_back(note);
    return notes;
}

RecordSource::RecordSource(IInputFile& file, const RecordFormat& format, Layout layout, Role role)
    : file_(file), format_(format), dialect_(format.Dialect()), layout_(layout), role_(role) {}

// Skips a UTF-8 mark at the start of a CSV file; otherwise it would become part of the first field
// and spoil the first key or header. Next and TakeVerbatim both call this before they look at the
// buffer. Short reads are repeated until three bytes are there to compare, or the file has ended.
void RecordSource::TakeByteOrderMark(const std::atomic<bool>& stop) {
    if (markChecked_) return;
    while (buf_.size() - pos_ < kUtf8Mark.size() && !atEnd_) {
        if (!Fill(stop)) break;
        if (stop.load(std::memory_order_relaxed)) return;  // looked at again on the next call
    }
    markChecked_ = true;
    if (format_.csv && std::string_view(buf_).substr(pos_, kUtf8Mark.size()) == kUtf8Mark) {
        pos_ += kUtf8Mark.size();
        byteOrderMark_ = true;
    }
}

// Drops the bytes already used and reads more behind the rest. True means that the state changed
// and the caller has to look again, which includes a read error or the end of the file: a last
// record without a line end becomes complete only through atEnd_. False means there is nothing
// more to come, or a stop before any byte arrived. Views into buf_ do not survive this call.
bool RecordSource::Fill(const std::atomic<bool>& stop) {
    if (atEnd_) return false;
    if (pos_ > 0) {
        buf_.erase(0, pos_);
        pos_ = 0;
    }
    // A record that goes on and on is read in ever larger pieces, so that it is not scanned
    // again for every piece.
    const size_t want = std::max(kReadPiece, buf_.size());
    // The piece asked for is at least as large as what is held, so an unfinished record doubles
    // the buffer: 64 KiB held reads 64 KiB more, then 128 KiB, then 256 KiB.
    const size_t old = buf_.size();
    buf_.resize(old + want);
    const IoResult got = file_.Read(buf_.data() + old, want, stop);
    buf_.resize(old + got.bytes);
    sourceBytes_ += got.bytes;
    if (got.error != 0) {
        error_ = got.error;
        atEnd_ = true;  // the lines read so far stay
        return true;
    }
    if (got.bytes == 0) {
        // A read that gives nothing during a stop does not prove the end of the file, so atEnd_
        // stays false and no half record is taken for a whole one.
        if (stop.load(std::memory_order_relaxed)) return false;
        // readToEnd_ is set only here, not after an error or a 0x1A. Only then can the bytes read
        // be compared with the file's size.
        atEnd_ = readToEnd_ = true;
        return true;
    }
    // A byte 0x1A ends the file's text; the bytes after it are counted, not read as text.
    if (const void* eof = std::memchr(buf_.data() + old, 0x1A, got.bytes)) {
        const size_t at = static_cast<size_t>(static_cast<const char*>(eof) - buf_.data());
        const uint64_t left = buf_.size() - at - 1 + DrainFile(file_, stop);
        if (left != 0) {
            cut_ = IInputFile::TextCut{
                line_ + static_cast<uint64_t>(std::count(buf_.begin() + static_cast<ptrdiff_t>(pos_),
                                                         buf_.begin() + static_cast<ptrdiff_t>(at),
                                                         '\n')),
                left};
        }
        // Takes the 0x1A itself out of the text too, so the record before it ends there as at the
        // end of a file.
        buf_.resize(at);
        atEnd_ = true;
    }
    return true;
}

// Builds the record as the output will show it. item.key has to be set first, as two layouts start
// from it. item.out is a view of out_, so it holds only until out_ is filled again.
void RecordSource::Format(Item& item) {
    out_.clear();
    const CsvRecord& r = record_;
    auto put = [&](std::string_view field) {
        if (format_.csv) {
            AppendCsvField(out_, field, format_.delimiter);
        } else {
            out_.append(field);
        }
    };
    // keyColumn counts from 1, fields from 0. With keyColumn 2 and the fields x, k, n, c, the key
    // is field 1 and the contact is field 3, so AddressContact gives "k,c" with a comma as
    // delimiter.
    const size_t key = format_.keyColumn - 1;
    switch (layout_) {
        case Layout::Address:
            put(item.key);
            break;
        case Layout::AddressNameContact:
        case Layout::Whole:
            // Every field, as read.
            for (size_t i = 0; i < r.fieldCount; ++i) {
                if (i > 0) out_ += format_.delimiter;
                put(r.fields[i]);
            }
            break;
        case Layout::AddressContact:
            put(item.key);
            // An empty contact is left out together with its delimiter, so the result is "k" and
            // not "k,".
            if (!r.Field(key + 2).empty()) {
                out_ += format_.delimiter;
                put(r.Field(key + 2));
            }
            break;
        case Layout::None:
            break;
    }
    item.out = out_;
}

// Gives the next record or plain line, reading more until one is complete in the buffer. False
// means the end, a read error or a stop; the caller tells them apart through Error, ReadToEnd and
// the stop flag. The views in item may point into buf_, plainLine_ or out_ and are good only until
// the next call on this source.
bool RecordSource::Next(Item& item, const std::atomic<bool>& stop) {
    TakeByteOrderMark(stop);
    const bool transform = format_.Transforms();
    // An exclusion file that is not CSV holds one key a line, taken whole.
    CsvDialect dialect = dialect_;
    // A record ends at its LF, so with LF as the delimiter no field can end earlier, and field 0
    // is the whole line with its commas and quotes.
    if (role_ == Role::Exclusion && !format_.csv) {
        dialect.quoting = false;
        dialect.delimiter = '\n';
    }
    for (;;) {
        if (pos_ >= buf_.size() && atEnd_) return false;
        // Taken anew in each round, because Fill moves the bytes and may move the buffer.
        const std::string_view text(buf_);
        // npos stands for "no complete record yet", and also covers an empty buffer. Both lead to
        // Fill below.
        size_t end = std::string_view::npos;
        std::string_view line;
        if (transform && pos_ < buf_.size()) {
            end = ReadCsvRecord(text, pos_, atEnd_, dialect, record_);
        } else if (pos_ < buf_.size()) {
            const void* lf = std::memchr(buf_.data() + pos_, '\n', buf_.size() - pos_);
            if (lf || atEnd_) {
                const size_t at =
                    lf ? static_cast<size_t>(static_cast<const char*>(lf) - buf_.data())
                       : buf_.size();
                size_t stopAt = at;
                // A CR is taken off only before an LF. For "ab\r\n" at position 0, the LF is at 3,
                // the line is "ab" and end is 4; a last line "ab\r" without an LF keeps its CR.
                if (lf && stopAt > pos_ && buf_[stopAt - 1] == '\r') --stopAt;
                line = text.substr(pos_, stopAt - pos_);
                // The text of a plain line ends at its first NUL, but end still points past the
                // whole line, so the bytes after the NUL are skipped and not read as a new line.
                if (const void* nul = std::memchr(line.data(), 0, line.size()))
                    line = line.substr(0, static_cast<const char*>(nul) - line.data());
                end = lf ? at + 1 : at;
            }
        }
        if (end == std::string_view::npos) {
            if (!Fill(stop)) return false;
            continue;
        }
        // Taken before line_ moves on, so it is the line the record starts on even when the record
        // covers several.
        item.line = line_;
        item.header = first_ && format_.header && role_ == Role::Input;
        first_ = false;
        if (transform) {
            line_ += static_cast<uint64_t>(
                std::count(buf_.begin() + static_cast<ptrdiff_t>(pos_),
                           buf_.begin() + static_cast<ptrdiff_t>(end), '\n'));
            if (record_.malformed) {
                if (malformed_++ == 0) firstMalformed_ = item.line;
            }
            // The key column describes the inputs. An exclusion file has its key in its first
            // field, whatever keyColumn is.
            item.key = role_ == Role::Input ? record_.Field(format_.keyColumn - 1)
                                            : record_.Field(0);
            if (role_ == Role::Input) {
                Format(item);
            } else {
                item.out = {};
            }
        } else {
            ++line_;
            // Copied out of buf_ so that item.key, a view of this copy, does not depend on the
            // read buffer.
            plainLine_.assign(line);
            item.key = std::string_view(plainLine_).substr(0, AddressLength(plainLine_));
            // FormatLine writes into memory it is given, so out_ first gets the largest size the
            // result can have and is then cut to the length written.
            out_.resize(FormattedSizeBound(plainLine_.size()));
            const Layout layout = layout_ == Layout::None ? Layout::Address : layout_;
            out_.resize(FormatLine(layout, plainLine_, item.key.size(), out_.data()));
            item.out = out_;
        }
        // Only the position moves. The bytes stay in buf_ until a later Fill, which keeps the
        // views in item valid for the caller.
        pos_ = end;
        return true;
    }
}

// Says whether the settings let lines pass unparsed. The key has to come first, with a comma after
// it and every field kept, because that is how the job reads a line. With a key in column 2, for
// example, the line would be sorted by the wrong field.
bool RecordSource::MayTakeVerbatim() const {
    // Only there is a line's inner form the line itself; a header is never a record.
    return role_ == Role::Input && format_.keyColumn == 1 && format_.delimiter == ',' &&
           layout_ == Layout::AddressNameContact && !(first_ && format_.header);
}

// Looks only at what is already in the buffer and reads nothing, so false can also mean that the
// next line is not complete yet.
bool RecordSource::VerbatimNext() const {
    if (!MayTakeVerbatim()) return false;
    uint64_t lines = 0;
    return VerbatimLines(std::string_view(buf_).substr(pos_), lines) != 0;
}

// Copies whole lines that need no change straight into the caller's buffer, without parsing them
// or building them anew. Returns 0 when the next line has to go through Next, when it does not
// fit, or at the end or a stop. The caller therefore must not take 0 for the end of the file.
size_t RecordSource::TakeVerbatim(char* out, size_t size, const std::atomic<bool>& stop) {
    TakeByteOrderMark(stop);
    if (!MayTakeVerbatim()) return 0;
    size_t copied = 0;
    while (copied < size) {
        uint64_t lines = 0;
        size_t length = VerbatimLines(std::string_view(buf_).substr(pos_), lines);
        if (length == 0) {
            // No whole line here: read more unless the next line is known not to be one.
            const bool lineInBuffer = std::memchr(buf_.data() + pos_, '\n', buf_.size() - pos_);
            if (lineInBuffer || atEnd_ || stop.load(std::memory_order_relaxed)) break;
            if (!Fill(stop) || error_ != 0) break;
            continue;
        }
        // With room for 10 bytes and two lines of 6, the last LF within the room is at 5, so one
        // line goes out and the second waits. If not even one line fits, Next takes it and the
        // caller hands it out in parts.
        if (length > size - copied) {
            // Whole lines only: the last one that fits.
            const void* last = memrchr(buf_.data() + pos_, '\n', size - copied);
            if (!last) break;
            length = static_cast<size_t>(static_cast<const char*>(last) - (buf_.data() + pos_)) + 1;
            // VerbatimLines counted the whole run, so the shorter part is counted again; line_
            // would otherwise run ahead.
            lines = static_cast<uint64_t>(std::count(buf_.data() + pos_, buf_.data() + pos_ + length, '\n'));
        }
        std::memcpy(out + copied, buf_.data() + pos_, length);
        copied += length;
        pos_ += length;
        line_ += lines;
        first_ = false;
    }
    return copied;
}

// Entries are appended, and SourceLine searches them by halves, so the inner lines of one input
// have to be noted in rising order.
void RecordFormatNotes::NoteLineStart(size_t index, uint64_t innerLine, uint64_t sourceLine) {
    std::lock_guard lock(mutex_);
    lineStarts_[index].emplace_back(innerLine, sourceLine);
}

uint64_t RecordFormatNotes::SourceLine(size_t index, uint64_t innerLine) const {
    std::lock_guard lock(mutex_);
    const auto it = lineStarts_.find(index);
    if (it == lineStarts_.end()) return innerLine;
    const auto& starts = it->second;
    // The last start at or before the line.
    auto after = std::upper_bound(starts.begin(), starts.end(), innerLine,
                                  [](uint64_t line, const auto& start) { return line < start.first; });
    if (after == starts.begin()) return innerLine;
    --after;
    return after->second + (innerLine - after->first);
}

// The result is a view of either line or scratch, so both have to outlive it, and the next call
// with the same scratch overwrites it. The split is at the first comma, which relies on the held
// form of a key having none.
std::string_view RecordOfInnerLine(std::string_view line, std::string& scratch) {
    const size_t comma = line.find(',');
    if (comma == std::string_view::npos ||
        line.substr(comma + 1, kRecordMark.size()) != kRecordMark)
        return line;  // a line taken as it was read
    scratch.clear();
    AppendLineUnescaped(scratch, line.substr(comma + 1 + kRecordMark.size()));
    return scratch;
}

// Has to use the same form as the key that FormatInputFile::Read puts at the start of a line;
// otherwise an equal key would not compare equal.
std::string JobKey(std::string_view key, const RecordFormat& format) {
    std::string out;
    if (format.Transforms()) {
        AppendHeldKey(out, key);
    } else {
        out.assign(key);
    }
    return out;
}

namespace {

// The size a transformed file gives once read whole: the bytes it gave, or one more when the
// file under it was cut short while it was read, so that the reader reports that.
std::optional<uint64_t> SizeOnceRead(const IInputFile& inner, bool done, bool readToEnd,
                                     uint64_t sourceBytes, uint64_t produced) {
    // Until all is read, the size is that of the file below. Afterwards it is what InputReader
    // counted, so that CheckUnchanged finds the two equal. With a file of 1000 bytes that ended
    // after 900 and gave 950, the result is 951, which differs from 950 and gets reported. A pipe
    // has no size at any time.
    const std::optional<uint64_t> size = inner.RegularSize();
    if (!done || !size) return size;
    const bool cut = readToEnd && *size != 0 && sourceBytes != *size;
    return produced + (cut ? 1 : 0);
}

// An input or exclusion file read as records and handed on as the job's lines.
class FormatInputFile final : public IInputFile {
  public:
    FormatInputFile(std::unique_ptr<IInputFile> inner, const RecordFormat& format, Layout layout,
                    RecordSource::Role role, size_t index, std::string path,
                    std::shared_ptr<RecordFormatNotes> notes)
        : inner_(std::move(inner)),
          format_(format),
          source_(*inner_, format, layout, role),
          role_(role),
          index_(index),
          path_(std::move(path)),
          notes_(std::move(notes)) {}

    // Hands out lines left in out_ first, then tries the direct copy, and builds new inner lines
    // only when that gives nothing. {0, 0} means the end or a stop, which the caller tells apart
    // by the stop flag.
    IoResult Read(char* data, size_t size, const std::atomic<bool>& stop) override {
        // The direct copy writes past out_, so it is allowed only once out_ has been handed out;
        // otherwise lines would overtake those still waiting.
        if (outPos_ == out_.size() && !done_) {
            // Lines that need no change go through as they are.
            const size_t n = source_.TakeVerbatim(data, size, stop);
            // Looked at even when nothing was copied, because TakeVerbatim checks for the mark in
            // any case. This way it is noted before any line of the file is handed on.
            if (source_.ByteOrderMark() && role_ == RecordSource::Role::Input && !markNoted_) {
                markNoted_ = true;
                notes_->NoteByteOrderMark(index_);
            }
            if (n != 0) {
                produced_ += n;
                // Each line taken as it was read is a line of the file too.
                if (TracksLines()) innerLines_ += static_cast<uint64_t>(std::count(data, data + n, '\n'));
                return {n, 0};
            }
        }
        while (outPos_ == out_.size()) {
            if (done_) {
                // The error comes after all lines built before it, and only once. Later calls give
                // a plain end.
                const int error = pendingError_;
                pendingError_ = 0;
                return {0, error};
            }
            out_.clear();
            outPos_ = 0;
            RecordSource::Item item;
            while (out_.size() < kReadPiece) {
                if (!source_.Next(item, stop)) {
                    // During a stop, the source may have given up in the middle of the file. Done
                    // is then not called, so the file does not count as read and no malformed
                    // count is noted for a part of it.
                    if (stop.load(std::memory_order_relaxed) && source_.Error() == 0 &&
                        !source_.ReadToEnd())
                        break;
                    Done();
                    break;
                }
                // A header goes to the notes and not to the job, so it has no inner line and puts
                // the lines after it one further apart.
                if (item.header) {
                    notes_->NoteHeader(index_, std::string(item.out));
                    continue;
                }
                if (TracksLines()) {
                    // A record that does not start as many lines on as its inner line does,
                    // and after a record over several lines, the line that follows it (which
                    // may be taken as it was read).
                    NoteLineStart(++innerLines_, item.line);
                    NoteLineStart(innerLines_ + 1, source_.NextLine());
                }
                AppendHeldKey(out_, item.key);
                if (role_ == RecordSource::Role::Input) {
                    out_ += ',';
                    out_ += kRecordMark;
                    // The job keeps a record's line whole: its commas need no escape.
                    AppendLineEscaped(out_, item.out, true);
                }
                out_ += '\n';
                // Ends the batch early so that the next Read can copy the following lines
                // directly, instead of building each of them here.
                if (source_.VerbatimNext()) break;
            }
            if (out_.empty() && !done_) return {0, 0};  // stopped
        }
        const size_t n = std::min(size, out_.size() - outPos_);
        // A line may be split between two calls when the caller's buffer is small; outPos_ keeps
        // the place.
        std::memcpy(data, out_.data() + outPos_, n);
        outPos_ += n;
        produced_ += n;
        return {n, 0};
    }
    std::optional<uint64_t> RegularSize() const override {
        return SizeOnceRead(*inner_, done_, source_.ReadToEnd(), source_.SourceBytes(),
                            produced_);
    }
    bool ChangedSinceOpen() const override { return inner_->ChangedSinceOpen(); }
    // The fallback is the bytes read from the file. Without it, InputReader would use the bytes
    // handed on, and these differ once records are rewritten.
    std::optional<uint64_t> StoredBytesRead() const override {
        return inner_->StoredBytesRead().value_or(source_.SourceBytes());
    }
    // The source has already removed the 0x1A, so the reader cannot find it in the bytes and asks
    // here once a read gives nothing.
    std::optional<TextCut> CutShort() const override { return source_.CutShort(); }

  private:
    // Runs once for a file, as done_ keeps Read from asking the source again.
    void Done() {
        done_ = true;
        pendingError_ = source_.Error();
        if (source_.MalformedRecords() != 0) {
            notes_->NoteMalformed(
                {path_, source_.MalformedRecords(), source_.FirstMalformedLine()});
        }
    }

    // Has to stand before source_, which is built from a reference to it: members are initialised
    // in this order and destroyed in reverse.
    std::unique_ptr<IInputFile> inner_;
    const RecordFormat format_;
    RecordSource source_;
    const RecordSource::Role role_;
    const size_t index_;
    const std::string path_;
    std::shared_ptr<RecordFormatNotes> notes_;
    std::string out_;
    size_t outPos_ = 0;
    bool done_ = false;
    int pendingError_ = 0;
    bool markNoted_ = false;
    uint64_t produced_ = 0;
    // The inner lines handed on, and how many lines on from them the last record started.
    uint64_t innerLines_ = 0;
    // Starts at 0, so a file whose records each take one line notes nothing, and SourceLine then
    // gives the inner line itself.
    uint64_t lineDistance_ = 0;

    bool TracksLines() const { return role_ == RecordSource::Role::Input && notes_->TracksLines(); }
    void NoteLineStart(uint64_t inner, uint64_t line) {
        if (line - inner == lineDistance_) return;
        lineDistance_ = line - inner;
        notes_->NoteLineStart(index_, inner, line);
    }
};

// A plain input whose first line is a header: the header is noted, the rest handed on as read.
class HeaderInputFile final : public IInputFile {
  public:
    HeaderInputFile(std::unique_ptr<IInputFile> inner, Layout layout, size_t index,
                    std::shared_ptr<RecordFormatNotes> notes)
        : inner_(std::move(inner)), layout_(layout), index_(index), notes_(std::move(notes)) {}

    // Gives the bytes read along with the header first, then reads straight into the caller's
    // buffer. After an error or a stop during the header, headerTaken_ stays false and pending_
    // keeps what was read.
    IoResult Read(char* data, size_t size, const std::atomic<bool>& stop) override {
        if (!headerTaken_) {
            const IoResult got = TakeHeader(stop);
            if (!headerTaken_) return got;
        }
        if (pendingPos_ < pending_.size()) {
            const size_t n = std::min(size, pending_.size() - pendingPos_);
            std::memcpy(data, pending_.data() + pendingPos_, n);
            pendingPos_ += n;
            produced_ += n;
            return {n, 0};
        }
        if (done_) return {0, 0};
        const IoResult got = inner_->Read(data, size, stop);
        sourceBytes_ += got.bytes;
        produced_ += got.bytes;
        if (got.bytes == 0 && got.error == 0 && !stop.load(std::memory_order_relaxed))
            done_ = readToEnd_ = true;
        return got;
    }
    std::optional<uint64_t> RegularSize() const override {
        return SizeOnceRead(*inner_, done_, readToEnd_, sourceBytes_, produced_);
    }
    bool ChangedSinceOpen() const override { return inner_->ChangedSinceOpen(); }
    std::optional<uint64_t> StoredBytesRead() const override {
        return inner_->StoredBytesRead().value_or(sourceBytes_);
    }
    // InputReader adds this to the LFs it counts in the text handed on, which lacks the header.
    // For a 0x1A on the file's third line that is 1 + 1 + 1 = 3.
    uint64_t LinesTaken() const override { return headerTaken_ ? 1 : 0; }

  private:
    // Reads up to the end of the first line; what follows it waits in pending_.
    IoResult TakeHeader(const std::atomic<bool>& stop) {
        for (;;) {
            const void* lf = std::memchr(pending_.data(), '\n', pending_.size());
            if (lf || done_) {
                const size_t at = lf ? static_cast<size_t>(static_cast<const char*>(lf) -
                                                           pending_.data())
                                     : pending_.size();
                // The same trimming as for a plain line in RecordSource::Next: a CR before the LF
                // goes, and a NUL ends the text.
                std::string_view line(pending_.data(), at);
                if (lf && !line.empty() && line.back() == '\r') line.remove_suffix(1);
                const void* eof = std::memchr(line.data(), 0x1A, line.size());
                if (eof) line = line.substr(0, static_cast<const char*>(eof) - line.data());
                if (const void* nul = std::memchr(line.data(), 0, line.size()))
                    line = line.substr(0, static_cast<const char*>(nul) - line.data());
                // A blank first line is still a header. Only a file without any byte of text or
                // line end has none to note.
                if (!line.empty() || lf || eof) {
                    std::string formatted(FormattedSizeBound(line.size()), '\0');
                    const Layout layout = layout_ == Layout::None ? Layout::Address : layout_;
                    formatted.resize(
                        FormatLine(layout, line, AddressLength(line), formatted.data()));
                    notes_->NoteHeader(index_, std::move(formatted));
                }
                headerTaken_ = true;
                // The file's lines are one on from the lines handed on.
                if (notes_->TracksLines()) notes_->NoteLineStart(index_, 1, 2);
                // A 0x1A in the header ends the file there.
                pendingPos_ = eof ? pending_.size() : lf ? at + 1 : pending_.size();
                // Everything already read is skipped and no more is read, so a file whose header
                // holds a 0x1A gives no lines.
                if (eof) done_ = true;
                return {0, 0};
            }
            const size_t old = pending_.size();
            pending_.resize(old + kReadPiece);
            const IoResult got = inner_->Read(pending_.data() + old, kReadPiece, stop);
            pending_.resize(old + got.bytes);
            sourceBytes_ += got.bytes;
            if (got.error != 0) return {0, got.error};
            if (got.bytes == 0) {
                if (stop.load(std::memory_order_relaxed)) return {0, 0};
                // The loop runs once more with done_ set, which takes a first line without an LF
                // as the header.
                done_ = readToEnd_ = true;
            }
        }
    }

    std::unique_ptr<IInputFile> inner_;
    const Layout layout_;
    const size_t index_;
    std::shared_ptr<RecordFormatNotes> notes_;
    std::string pending_;
    size_t pendingPos_ = 0;
    bool headerTaken_ = false;
    bool done_ = false;
    bool readToEnd_ = false;
    uint64_t sourceBytes_ = 0;
    uint64_t produced_ = 0;
};

// An output file: the header first, then each record line turned back into the record as it
// is written. Other lines (test lines) are written as they come.
class FormatOutputFile final : public IOutputFile {
  public:
    FormatOutputFile(std::unique_ptr<IOutputFile> inner, bool decode, bool header,
                     std::shared_ptr<RecordFormatNotes> notes)
        : inner_(std::move(inner)), decode_(decode), header_(header), notes_(std::move(notes)) {}

    // The mark and header, when due, go in front of the first data. Returns 0 or the error of the
    // file below. Data can be split anywhere, so a line cut by the end of one call waits in
    // partial_: "ab" and then "c\n" is decoded as "abc\n".
    int Write(const char* data, size_t size) override {
        out_.clear();
        Start();
        if (!decode_) {
            if (!out_.empty()) {
                if (const int error = inner_->Write(out_.data(), out_.size())) return error;
            }
            return inner_->Write(data, size);
        }
        // The copy through out_ is skipped only if no started line is waiting, the data ends with
        // a line end and no escape byte occurs in it. An earlier partial line would otherwise be
        // written after this data.
        if (partial_.empty() && size != 0 && data[size - 1] == '\n' &&
            !std::memchr(data, kLineEscape, size)) {
            // No record in the inner form (lines taken as they were read, test lines).
            if (!out_.empty()) {
                if (const int error = inner_->Write(out_.data(), out_.size())) return error;
            }
            return inner_->Write(data, size);
        }
        std::string_view rest(data, size);
        while (!rest.empty()) {
            const size_t lf = rest.find('\n');
            if (lf == std::string_view::npos) {
                partial_.append(rest);
                break;
            }
            if (!partial_.empty()) {
                partial_.append(rest.substr(0, lf + 1));
                Decode(partial_);
                partial_.clear();
            } else {
                Decode(rest.substr(0, lf + 1));
            }
            rest.remove_prefix(lf + 1);
        }
        return out_.empty() ? 0 : inner_->Write(out_.data(), out_.size());
    }
    int Close() override {
        out_.clear();
        // Needed here as well: an output that never got a Write still receives its mark and
        // header.
        Start();
        out_ += partial_;
        partial_.clear();
        if (!out_.empty()) {
            if (const int error = inner_->Write(out_.data(), out_.size())) {
                // After a failed last write the file below is discarded and its Close is not
                // called.
                inner_->Discard();
                return error;
            }
        }
        return inner_->Close();
    }
    int Commit() override { return inner_->Commit(); }
    void Discard() override { inner_->Discard(); }

  private:
    // Runs for the first Write or Close of each output, and reads the notes just that once; a
    // header noted later does not reach this file.
    void Start() {
        if (started_) return;
        started_ = true;
        // An export that came with a byte-order mark goes back with one.
        if (notes_->FirstInputMarked()) out_ += kUtf8Mark;
        if (!header_) return;
        // The header was stored in its written form, so it is put in after decoding and without
        // the key and mark of an inner line.
        if (auto header = notes_->Header()) {
            out_ += *header;
            out_ += "\r\n";
        }
    }
    // One line with its line end.
    void Decode(std::string_view line) {
        const size_t comma = line.find(',');
        if (comma == std::string_view::npos ||
            line.substr(comma + 1, kRecordMark.size()) != kRecordMark) {
            out_.append(line);
            return;
        }
        // end is moved back over LF or CRLF, so the line end is not unescaped with the record and
        // is added unchanged after it. The key, its comma and the mark are dropped.
        size_t end = line.size() - 1;
        if (end > 0 && line[end - 1] == '\r') --end;
        const size_t start = comma + 1 + kRecordMark.size();
        AppendLineUnescaped(out_, line.substr(start, end - start));
        out_.append(line.substr(end));
    }

    std::unique_ptr<IOutputFile> inner_;
    const bool decode_;
    const bool header_;
    std::shared_ptr<RecordFormatNotes> notes_;
    bool started_ = false;
    std::string out_;
    std::string partial_;
};

class FormatFileSystem final : public FileSystemLayer {
  public:
    FormatFileSystem(std::shared_ptr<IFileSystem> files, const RecordFormat& format,
                     Layout layout, std::vector<std::string> inputs, std::string exclusionPath,
                     std::shared_ptr<RecordFormatNotes> notes)
        : FileSystemLayer(std::move(files)),
          format_(format),
          layout_(layout),
          inputs_(std::move(inputs)),
          exclusionPath_(std::move(exclusionPath)),
          notes_(std::move(notes)) {}

    std::unique_ptr<IInputFile> OpenRead(const std::string& path, int& error) override {
        std::unique_ptr<IInputFile> file = Below().OpenRead(path, error);
        if (!file) return file;
        const auto input = std::find(inputs_.begin(), inputs_.end(), path);
        // Inputs are looked up before the exclusion path, so a path that is both is opened as an
        // input here. ApplyRecordFormat gives the exclusion side a file system with no inputs for
        // this reason.
        if (input != inputs_.end()) {
            const size_t index = static_cast<size_t>(input - inputs_.begin());
            // FormatInputFile takes the header off by itself, so HeaderInputFile is used only when
            // records are not transformed.
            if (format_.Transforms()) {
                return std::make_unique<FormatInputFile>(std::move(file), format_, layout_,
                                                         RecordSource::Role::Input, index, path,
                                                         notes_);
            }
            if (format_.header)
                return std::make_unique<HeaderInputFile>(std::move(file), layout_, index, notes_);
            return file;
        }
        if (path == exclusionPath_ && format_.Transforms()) {
            return std::make_unique<FormatInputFile>(std::move(file), format_, layout_,
                                                     RecordSource::Role::Exclusion, 0, path,
                                                     notes_);
        }
        return file;
    }
    std::unique_ptr<IOutputFile> OpenBeside(const std::string& path, bool durable,
                                            int& error) override {
        std::unique_ptr<IOutputFile> file = Below().OpenBeside(path, durable, error);
        if (!file) return file;
        // Each output is wrapped, even with nothing to decode, since a mark or header may still be
        // due. With Layout::None no header is written.
        return std::make_unique<FormatOutputFile>(std::move(file), format_.Transforms(),
                                                  format_.header && layout_ != Layout::None,
                                                  notes_);
    }

  private:
    const RecordFormat format_;
    const Layout layout_;
    const std::vector<std::string> inputs_;
    const std::string exclusionPath_;
    std::shared_ptr<RecordFormatNotes> notes_;
};

}  // namespace

std::shared_ptr<IFileSystem> WithRecordFormat(std::shared_ptr<IFileSystem> files,
                                              const RecordFormat& format, Layout layout,
                                              std::vector<std::string> inputs,
                                              std::string exclusionPath,
                                              std::shared_ptr<RecordFormatNotes> notes) {
    return std::make_shared<FormatFileSystem>(std::move(files), format, layout, std::move(inputs),
                                              std::move(exclusionPath), std::move(notes));
}

// Changes the settings in place and returns the notes to read after the job, or nullptr, with the
// settings untouched, when the format asks for nothing. Calling it twice on the same settings
// would wrap the file systems twice.
std::shared_ptr<RecordFormatNotes> ApplyRecordFormat(JobSettings& settings,
                                                     const RecordFormat& format) {
    if (!format.Active()) return nullptr;
    auto notes = std::make_shared<RecordFormatNotes>();
    // Kept before settings.layout is changed below: the files still format records by the layout
    // asked for, while the job sees Whole.
    const Layout layout = settings.layout;
    std::shared_ptr<IFileSystem> files =
        settings.fileSystem ? settings.fileSystem : PosixFileSystem();
    // The exclusion file is read as one, even under the name of an input.
    std::shared_ptr<IFileSystem> exclusionFiles =
        settings.exclusionFileSystem ? std::move(settings.exclusionFileSystem) : files;
    settings.exclusionFileSystem = WithRecordFormat(std::move(exclusionFiles), format, layout, {},
                                                    settings.exclusionPath, notes);
    // files is moved only now, because the exclusion side may have taken its copy of it above.
    // Both sides share the same notes.
    settings.fileSystem = WithRecordFormat(std::move(files), format, layout, settings.inputFiles,
                                           settings.exclusionPath, notes);
    // Inside the job a record is one line, its key first, written as it stands (Layout::Whole).
    if (format.Transforms() && layout != Layout::None) settings.layout = Layout::Whole;
    // Tells the job that keys are in the held form, which FormatInputFile writes only when records
    // are transformed.
    settings.heldKeys = format.Transforms();
    return notes;
}

}  // namespace sortwell
