/*
 * Cuts a line into its comma-separated fields and derives folder, output and display names from a
 * path. The fields are views into the caller's line, so its bytes must outlive them. The path
 * helpers share one cut, just after the last separator, so the folder part and the file name
 * together always give back the path.
 */
#include "text/mail_record.h"

namespace sortwell {

void SplitFields(std::string_view line, std::vector<std::string_view>& fields) {
    fields.clear();
    for (;;) {
        const size_t comma = line.find(',');
        if (comma == std::string_view::npos) break;
        fields.push_back(line.substr(0, comma));
        line.remove_prefix(comma + 1);
    }
    // What follows the last comma is pushed even when empty: "a,b," gives three fields, and an
    // empty line gives one.
    fields.push_back(line);
}

MailRecord MakeMailRecord(std::string_view line) {
    MailRecord record;
    std::string_view* targets[] = {&record.address, &record.name, &record.contact};
    for (std::string_view* target : targets) {
        const size_t comma = line.find(',');
        *target = line.substr(0, comma);
        // Without a comma, npos has already made the field the whole rest; stopping here leaves
        // the later targets empty.
        if (comma == std::string_view::npos) break;
        line.remove_prefix(comma + 1);
    }
    return record;
}

namespace {

size_t FileNameStart(std::string_view path) {
    const size_t sep = path.find_last_of("/\\");
    return sep == std::string_view::npos ? 0 : sep + 1;
}

}  // namespace

std::string ExtractBaseName(std::string_view path) {
    const std::string_view name = path.substr(FileNameStart(path));
    const size_t dot = name.find('.');
    if (dot == std::string_view::npos) return {};
    return std::string(name.substr(0, dot));
}

std::string_view FolderPart(std::string_view path) { return path.substr(0, FileNameStart(path)); }

std::string SplitBaseName(std::string_view path) {
    const std::string_view name = path.substr(FileNameStart(path));
    // A leading dot belongs to the name; a name without a further dot is its own base, so
    // that the further files never come out as "1.txt", "2.txt", ... beside other lists.
    const size_t dot = name.empty() ? std::string_view::npos : name.find('.', 1);
    return std::string(name.substr(0, dot));
}

std::string OutputFileName(std::string_view outputPath, uint64_t index) {
    if (index == 0) return std::string(outputPath);
    // The chosen extension survives only for index 0: "out/big.csv" with index 2 becomes
    // "out/big2.txt".
    std::string name(FolderPart(outputPath));
    name += SplitBaseName(outputPath);
    name += std::to_string(index);
    name += ".txt";
    return name;
}

std::string DisplayName(std::string_view path) { return ExtractBaseName(path) + ".txt"; }

}  // namespace sortwell
