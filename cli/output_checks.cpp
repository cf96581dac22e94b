#include "output_checks.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "command_line.h"
#include "file_io.h"
#include "mail_record.h"
#include "messages.h"

namespace sortwell::cli {

namespace {

// The number of a split file's name: the base, decimal digits without a leading zero, ".txt".
std::optional<uint64_t> SplitNumber(std::string_view name, std::string_view base) {
    if (!name.starts_with(base) || !name.ends_with(".txt")) return std::nullopt;
    const std::string_view digits = name.substr(base.size(), name.size() - base.size() - 4);
    if (digits.empty() || digits.size() > 19 || digits[0] == '0' ||
        digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return std::stoull(std::string(digits));
}

// The file a path leads to (links followed); for "-", standard output or standard input.
std::optional<struct stat> Lookup(const std::string& path, int standardStream = STDOUT_FILENO) {
    struct stat st {};
    const int result =
        path == kStandardStream ? ::fstat(standardStream, &st) : ::stat(path.c_str(), &st);
    if (result != 0) return std::nullopt;
    return st;
}

std::string Refusal(const std::string& path, const std::string& reason) {
    return std::string(text::kOpenOutputFailed) + " " + EscapeControls(path) + ": " + reason;
}

}  // namespace

std::vector<std::string> ExistingSplitFiles(const std::string& output) {
    const std::string folder(FolderPart(output));
    const std::string base = SplitBaseName(output);
    std::vector<std::pair<uint64_t, std::string>> found;
    if (DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (auto number = SplitNumber(entry->d_name, base))
                found.emplace_back(*number, folder + entry->d_name);
        }
        ::closedir(dir);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    for (auto& [number, path] : found) paths.push_back(std::move(path));
    return paths;
}

std::string RefusedOutput(const std::string& output, bool split, const std::string& exclusionPath,
                          bool noClobber) {
    std::vector<std::string> outputs{output};
    if (split && output != kStandardStream) {
        const std::vector<std::string> further = ExistingSplitFiles(output);
        outputs.insert(outputs.end(), further.begin(), further.end());
    }
    std::optional<struct stat> exclusion;
    // Only a file's bytes can be lost; a terminal or a pipe read as the list cannot.
    if (!exclusionPath.empty()) exclusion = Lookup(exclusionPath, STDIN_FILENO);
    if (exclusion && !S_ISREG(exclusion->st_mode)) exclusion.reset();
    for (const std::string& path : outputs) {
        const std::optional<struct stat> st = Lookup(path);
        if (!st) continue;
        if (exclusion && st->st_dev == exclusion->st_dev && st->st_ino == exclusion->st_ino)
            return Refusal(path, "is the exclusion file");
    }
    if (!noClobber) return {};
    for (const std::string& path : outputs) {
        // Like the shell's noclobber: a pipe or a device is written to, not replaced.
        if (path == kStandardStream) continue;
        if (const std::optional<struct stat> st = Lookup(path); st && S_ISREG(st->st_mode))
            return Refusal(path, ErrorText(EEXIST));
    }
    return {};
}

}  // namespace sortwell::cli

namespace sortwell::cli {

std::string StandardOutputIsInput(const std::vector<std::string>& inputs) {
    // Only a regular file can be both: the job would read what it writes, without end.
    const std::optional<struct stat> out = Lookup(kStandardStream);
    if (!out || !S_ISREG(out->st_mode)) return {};
    for (const std::string& input : inputs) {
        const std::optional<struct stat> in = Lookup(input, STDIN_FILENO);
        if (in && in->st_dev == out->st_dev && in->st_ino == out->st_ino)
            return Refusal(input, "input file is output file");
    }
    return {};
}

}  // namespace sortwell::cli
