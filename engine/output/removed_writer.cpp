#include "removed_writer.h"

#include <unordered_map>

#include "byte_hash.h"

#include "address_form.h"
#include "suffix_filter.h"

namespace sortwell {

namespace {

struct KeptAt {
    uint32_t file;
    uint64_t line;
};

struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const { return HashBytes(key); }
};

}  // namespace

RemovedRecordsResult WriteRemovedRecords(IFileSystem& files, const RemovedRecordsJob& job,
                                         const std::string& path, const std::atomic<bool>& stop) {
    RemovedRecordsResult result;
    int error = 0;
    std::unique_ptr<IOutputFile> out = files.OpenBeside(path, false, error);
    if (!out) {
        result.error = error;
        return result;
    }
    BufferedWriter writer(*out);
    const RecordFormat& format = job.format;
    const bool quoted = format.csv;
    const char delimiter = format.delimiter;
    // Without a layout the records are named by their address.
    const Layout layout = job.layout == Layout::None ? Layout::Address : job.layout;
    const std::optional<SuffixMatcher> suffix =
        job.suffix.empty() ? std::nullopt
                           : std::optional<SuffixMatcher>(SuffixMatcher(job.suffix, job.codePage));
    std::unordered_map<std::string, KeptAt, KeyHash, std::equal_to<>> kept;
    std::string line;
    std::string folded;
    auto put = [&](std::string_view out, std::string_view reason) {
        line.assign(out);
        line += delimiter;
        if (quoted) {
            AppendCsvField(line, reason, delimiter);
        } else {
            line.append(reason);
        }
        writer.AppendLine(line);
    };
    bool headerWritten = false;
    for (size_t f = 0; f < job.inputs.size(); ++f) {
        std::unique_ptr<IInputFile> file = files.OpenRead(job.inputs[f], error);
        if (!file) continue;  // the job reported it and went on without it
        RecordSource source(*file, format, layout, RecordSource::Role::Input);
        RecordSource::Item item;
        while (!stop.load(std::memory_order_relaxed) && source.Next(item, stop)) {
            if (item.header) {
                if (!headerWritten) put(item.out, "reason");
                headerWritten = true;
                continue;
            }
            const std::string key = JobKey(item.key, format);
            if (suffix && suffix->Matches(key)) {
                ++result.suffix;
                put(item.out, "suffix");
                continue;
            }
            if (job.dropInvalid && !IsPlausibleMailbox(item.key, job.codePage)) {
                ++result.invalid;
                put(item.out, "invalid");
                continue;
            }
            const std::string_view compared =
                job.ignoreCase ? FoldCase(key, job.codePage, folded) : std::string_view(key);
            if (job.removeDuplicates) {
                if (const auto at = kept.find(compared); at != kept.end()) {
                    ++result.repeats;
                    put(item.out, "repeat:" + job.inputs[at->second.file] + ":" +
                                      std::to_string(at->second.line));
                    continue;
                }
                kept.emplace(std::string(compared), KeptAt{static_cast<uint32_t>(f), item.line});
            }
            if (job.exclusions && job.exclusions->Contains(compared)) {
                ++result.excluded;
                put(item.out, "excluded");
            }
        }
        if (stop.load(std::memory_order_relaxed)) break;
    }
    if (stop.load(std::memory_order_relaxed)) {
        out->Discard();
        return result;
    }
    const bool flushed = writer.Flush();
    if (!flushed) {
        result.error = writer.error();
        out->Discard();
        return result;
    }
    if ((result.error = out->Close()) != 0 || (result.error = out->Commit()) != 0) return result;
    result.written = true;
    return result;
}

}  // namespace sortwell
