// One row of an address list and the helpers that cut lines and paths.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sortwell {

// Marker text that once flagged repeated addresses inside a job. Repeats are tracked by
// record index now, so an address that contains this text is an ordinary address and is
// written unchanged.
inline constexpr std::string_view DUPLICATE_SEPARATOR = "tallowmere_flag_qzr_sep_&^$@~";

// The three fields of a line, as views into the line's bytes.
struct MailRecord {
    std::string_view address;
    std::string_view name;
    std::string_view contact;
};

// Cuts a line at every comma. A line without a comma is one field.
void SplitFields(std::string_view line, std::vector<std::string_view>& fields);

// The first three fields of a line; missing ones are empty, later ones are ignored.
MailRecord MakeMailRecord(std::string_view line);

// Length of the address field: the bytes before the first comma.
inline size_t AddressLength(std::string_view line) {
    const size_t comma = line.find(',');
    return comma == std::string_view::npos ? line.size() : comma;
}

// The file-name part of a path up to the first "." of that part; empty when the part has
// no "." or starts with one. "/" and "\" both end a folder name; the scan is byte-wise.
std::string ExtractBaseName(std::string_view path);

// Everything before the file name, the final separator included.
std::string_view FolderPart(std::string_view path);

// The base of the further split files' names: the file-name part up to its first "." after
// the first byte; the whole file-name part when there is none ("list", ".hidden").
std::string SplitBaseName(std::string_view path);

// Name of output file `index`: the chosen path itself for 0, else folder + split base + index
// + ".txt".
std::string OutputFileName(std::string_view outputPath, uint64_t index);

// The name shown while a file is parsed: base name followed by ".txt".
std::string DisplayName(std::string_view path);

}  // namespace sortwell
