// Records of delimited list files: fields cut at a delimiter, optionally with double-quoted
// fields that hold delimiters, doubled quotes and line ends; and the way such fields are
// written back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sortwell {

// Which bytes may hide a delimiter byte of 0x40 or more inside a double-byte character.
enum class DelimiterScan {
    Bytes,  // every delimiter byte separates (the lists are UTF-8, or the delimiter is < 0x40)
    Gbk,    // a GBK lead byte takes the byte after it
    Mixed,  // a valid UTF-8 sequence is skipped whole, else a GBK pair
};

struct CsvDialect {
    char delimiter = ',';
    bool quoting = true;  // false: a quote is an ordinary byte and no field is quoted
    DelimiterScan scan = DelimiterScan::Bytes;
};

// One record as read: its fields and where it stands in its file.
struct CsvRecord {
    std::vector<std::string> fields;  // unquoted, doubled quotes made single
    size_t fieldCount = 0;            // fields in use (the vector keeps its strings' room)
    uint64_t line = 0;                // the line the record starts on, from 1
    bool malformed = false;           // read as a plain line cut at the delimiter
    std::string_view Field(size_t i) const {
        return i < fieldCount ? std::string_view(fields[i]) : std::string_view();
    }
};

// Reads the next record from `text` at `pos`. `atEnd`: no byte follows `text` in the file.
// Returns the position after the record and its line end, or npos when the record may go on
// past `text` (more bytes are needed). A line end is LF, with a CR directly before it dropped;
// a lone CR is data. A quoted field keeps the line ends it holds as they stand.
//
// Malformed quoting (a quote inside an unquoted field, text after a closing quote, a quote
// left open at the end of the file, or a quoted field longer than `maxQuoted` bytes) makes
// the record the one plain line where it starts, cut at every delimiter with quotes as
// ordinary bytes; the record after it starts on the next line.
size_t ReadCsvRecord(std::string_view text, size_t pos, bool atEnd, const CsvDialect& dialect,
                     CsvRecord& record, size_t maxQuoted = size_t{4} << 20);

// Appends a field as it is written: in double quotes, with its quotes doubled, when it holds
// the delimiter, a quote, a CR or a LF; else as it stands.
void AppendCsvField(std::string& out, std::string_view field, char delimiter);

// The texts a job sorts and writes are held as one line each: bytes that would end or cut
// such a line (LF, CR, NUL, 0x1A, the comma) are written as 0x01 followed by a digit, and
// 0x01 itself too. Equal texts give equal lines, and different texts different ones.
// `keepCommas`: commas stay as they are (for the text after a line's first field).
inline constexpr char kLineEscape = '\x01';
void AppendLineEscaped(std::string& out, std::string_view text, bool keepCommas = false);
// The inverse: appends the text that `escaped` holds.
void AppendLineUnescaped(std::string& out, std::string_view escaped);
inline bool NeedsLineEscape(std::string_view text) {
    for (const char c : text) {
        if (c == '\n' || c == '\r' || c == '\0' || c == '\x1A' || c == ',' || c == kLineEscape)
            return true;
    }
    return false;
}

// The whole lines at the start of `text` (each up to its LF) that read the same as records
// (with the delimiter ',') as they do as plain lines, and that need no escape to be held as
// one: lines without a double quote, 0x01, NUL or a lead byte of the held key form (0x0B, 0x0E,
// 0x1B, "+"), whose only CR is the one before their LF.
// Returns their length; `lines` gets their number.
size_t VerbatimLines(std::string_view text, uint64_t& lines);

}  // namespace sortwell
