#include "output_checks.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "command_line.h"
#include "io/file_io.h"
#include "text/mail_record.h"
#include "messages.h"

namespace sortwell::cli {

namespace {

// The number of a split file's name: the base, decimal digits without a leading zero, ".txt".
std::optional<uint64_t> SplitNumber(std::string_view name, std::string_view base) {
    if (!name.starts_with(base) || !name.ends_with(".txt")) return std::nullopt;
    if (name.size() < base.size() + 4) return std::nullopt;
    const std::string_view digits = name.substr(base.size(), name.size() - base.size() - 4);
    if (digits.empty() || digits.size() > 19 || digits[0] == '0' ||
        digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return std::stoull(std::string(digits));
}

// Where a file is, or would be made. An existing file (links followed) is known by its device
// and inode; a name not taken yet by the folder it would be made in (whatever path leads to
// that folder) and the name there. A symbolic link that leads nowhere is such a name: the new
// file takes the link's place.
struct Place {
    bool exists = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    std::string name;
    bool operator==(const Place&) const = default;
};

Place PlaceOfStat(const struct stat& st, bool exists, std::string name = {}) {
    return Place{exists, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                 std::move(name)};
}

// The place of `path`; "-" is the file behind `standardStream`. nullopt when there is none
// (a folder on the way is missing: nothing can be written there).
std::optional<Place> PlaceOf(const std::string& path, int standardStream) {
    struct stat st {};
    if (path == kStandardStream) {
        if (::fstat(standardStream, &st) != 0) return std::nullopt;
        return PlaceOfStat(st, true);
    }
    if (::stat(path.c_str(), &st) == 0) return PlaceOfStat(st, true);
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return PlaceOfStat(st, false, name);
}

// Whether writing `path` with --no-clobber would replace something: a regular file, or a
// symbolic link that leads nowhere. Like the shell's noclobber, a pipe or a device is written
// to, not replaced.
bool Occupied(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return S_ISREG(st.st_mode);
    return errno == ENOENT && ::lstat(path.c_str(), &st) == 0;
}

// The names of an output's further split files: a folder, and in it a prefix, a number and
// ".txt" (see OutputFileName).
class SplitNames {
  public:
    explicit SplitNames(const std::string& output) {
        const std::string stem = std::string(FolderPart(output)) + SplitBaseName(output);
        const size_t slash = stem.rfind('/');
        folder_ = slash == std::string::npos ? std::string() : stem.substr(0, slash + 1);
        prefix_ = stem.substr(folder_.size());
        struct stat st {};
        if (::stat(folder_.empty() ? "." : folder_.c_str(), &st) == 0)
            folderPlace_ = PlaceOfStat(st, false);
    }

    // The names taken now, links that lead nowhere included, in the order of their numbers.
    std::vector<std::string> Existing() const {
        std::vector<std::pair<uint64_t, std::string>> found;
        if (DIR* dir = ::opendir(folder_.empty() ? "." : folder_.c_str())) {
            while (const dirent* entry = ::readdir(dir)) {
                if (auto number = SplitNumber(entry->d_name, prefix_))
                    found.emplace_back(*number, folder_ + entry->d_name);
            }
            ::closedir(dir);
        }
        std::sort(found.begin(), found.end());
        std::vector<std::string> paths;
        for (auto& [number, path] : found) paths.push_back(std::move(path));
        return paths;
    }

    // Whether a file not made yet at `place` would be one of the split files.
    bool Holds(const Place& place) const {
        return !place.exists && folderPlace_ && place.device == folderPlace_->device &&
               place.inode == folderPlace_->inode && SplitNumber(place.name, prefix_);
    }

  private:
    std::string folder_;  // as the output names it, "" for the current one
    std::string prefix_;
    std::optional<Place> folderPlace_;
};

std::string Refusal(const std::string& path, const std::string& reason) {
    return std::string(text::kOpenOutputFailed) + " " + EscapeControls(path) + ": " + reason;
}

constexpr const char kIsExclusion[] = "is the exclusion file";
constexpr const char kIsOutput[] = "is the output file";
constexpr const char kIsSplitFile[] = "is a split file of the output";

struct Written {
    std::string path;
    std::optional<Place> place;
};

}  // namespace

std::vector<std::string> ExistingSplitFiles(const std::string& output) {
    return SplitNames(output).Existing();
}

std::string RefusedFiles(const JobFiles& files) {
    std::optional<Place> exclusion;
    if (!files.exclusionPath.empty()) {
        // Only a file's bytes can be lost; a terminal or a pipe read as the list cannot.
        struct stat st {};
        const int found = files.exclusionPath == kStandardStream
                              ? ::fstat(STDIN_FILENO, &st)
                              : ::stat(files.exclusionPath.c_str(), &st);
        if (found == 0 && S_ISREG(st.st_mode)) exclusion = PlaceOfStat(st, true);
    }
    const auto isExclusion = [&](const std::optional<Place>& place) {
        return exclusion && place && *place == *exclusion;
    };

    // The output, then its split files that exist now (those the job may come to write).
    std::vector<Written> outputs{{files.output, PlaceOf(files.output, STDOUT_FILENO)}};
    std::optional<SplitNames> split;
    if (files.split && files.output != kStandardStream) {
        split.emplace(files.output);
        for (std::string& path : split->Existing()) {
            std::optional<Place> place = PlaceOf(path, STDOUT_FILENO);
            outputs.push_back({std::move(path), std::move(place)});
        }
    }
    for (const Written& written : outputs) {
        if (isExclusion(written.place)) return Refusal(written.path, kIsExclusion);
    }
    for (size_t i = 0; i < outputs.size(); ++i) {
        const std::optional<Place>& place = outputs[i].place;
        if (!place) continue;
        for (size_t j = 0; j < i; ++j) {
            if (outputs[j].place != place) continue;
            return Refusal(outputs[i].path, j == 0 ? std::string(kIsOutput)
                                                   : "is the same file as " +
                                                         EscapeControls(outputs[j].path));
        }
        // The output's name, not taken yet, among those of its own split files (a link that
        // leads nowhere, named like one of them).
        if (i == 0 && split && split->Holds(*place)) return Refusal(outputs[i].path, kIsSplitFile);
    }
    if (files.noClobber) {
        for (const Written& written : outputs) {
            if (written.path != kStandardStream && Occupied(written.path))
                return Refusal(written.path, ErrorText(EEXIST));
        }
    }

    if (!files.removed) return {};
    const std::string& removed = *files.removed;
    const std::optional<Place> place = PlaceOf(removed, STDOUT_FILENO);
    if (isExclusion(place)) return Refusal(removed, kIsExclusion);
    if (place) {
        for (size_t i = 0; i < outputs.size(); ++i) {
            if (outputs[i].place == place) return Refusal(removed, i == 0 ? kIsOutput : kIsSplitFile);
        }
        if (split && split->Holds(*place)) return Refusal(removed, kIsSplitFile);
    }
    if (files.noClobber && Occupied(removed)) return Refusal(removed, ErrorText(EEXIST));
    return {};
}

}  // namespace sortwell::cli

namespace sortwell::cli {

std::string StandardOutputIsInput(const std::vector<std::string>& inputs) {
    // Only a regular file can be both: the job would read what it writes, without end.
    struct stat out {};
    if (::fstat(STDOUT_FILENO, &out) != 0 || !S_ISREG(out.st_mode)) return {};
    for (const std::string& input : inputs) {
        if (PlaceOf(input, STDIN_FILENO) == PlaceOfStat(out, true))
            return Refusal(input, "input file is output file");
    }
    return {};
}

}  // namespace sortwell::cli
