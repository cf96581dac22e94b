/*
 * Rebuilds the list of records a job left out by running its rules again over the copied inputs.
 * The first pass reads each input, sends suffix and form rejects straight to the byReading sort,
 * and puts the rest into byAddress. The second pass walks byAddress, where records of one address
 * stand together, and finds the repeats and excluded ones, which join byReading. The last pass
 * writes byReading to the output. Both sorts share the sequence number given at reading, which
 * brings the removed records back into reading order.
 */
#include "output/removed_writer.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

#include "disk/run_set.h"
#include "disk/spill_sort.h"
#include "filters/address_form.h"
#include "filters/exclusion_stage.h"
#include "filters/suffix_filter.h"
#include "text/csv_fields.h"

namespace sortwell {

namespace {

// Blocks in which the exclusion file is read again.
constexpr size_t kExclusionBlock = size_t{64} << 10;

// Where the first record of an address was read: the input in the high bits, the line below.
constexpr int kLineBits = 40;
// The line takes the low 40 bits, which leaves 24 for the input's number.
constexpr uint64_t kLineMask = (uint64_t{1} << kLineBits) - 1;

// Why a record was left out; one more reason is one more entry here and where it is decided.
enum class Reason { Suffix, Invalid, Repeat, Excluded };

}  // namespace

RemovedRecordsResult WriteRemovedRecords(IFileSystem& files, InputCopies& copies,
                                         const RemovedRecordsJob& job, const std::string& path,
                                         const std::atomic<bool>& stop) {
    RemovedRecordsResult result;
    // An error already held by the copies ends the call before an output file is opened.
    if ((result.error = copies.Error()) != 0) return result;
    int error = 0;
    std::unique_ptr<IOutputFile> out = files.OpenBeside(path, false, error);
    if (!out) {
        result.error = error;
        return result;
    }
    const RecordFormat& format = job.format;
    const char delimiter = format.delimiter;
    // Without a layout the records are named by their address.
    const Layout layout = job.layout == Layout::None ? Layout::Address : job.layout;
    const std::optional<SuffixMatcher> suffix =
        job.suffix.empty() ? std::nullopt
                           : std::optional<SuffixMatcher>(SuffixMatcher(job.suffix, job.codePage));
    const std::optional<CodePage> fold =
        job.ignoreCase ? std::optional<CodePage>(job.codePage) : std::nullopt;
    // The sorts and the exclusion list share the budget; the job's memory is free by now.
    const uint64_t share = job.memoryBudget / 4;
    // Sort runs go through this file system, while the output goes through `files` and the
    // exclusion list is read through job.exclusionFiles.
    std::shared_ptr<IFileSystem> disk = PosixFileSystem();

    // Appends the reason as one more field after the record. In CSV it goes through
    // AppendCsvField, since a repeat's reason holds a path, and a path may contain the delimiter.
    auto removedLine = [&](std::string_view record, Reason reason, std::string_view repeatOf) {
        std::string why;
        switch (reason) {
            case Reason::Suffix:
                why = "suffix";
                break;
            case Reason::Invalid:
                why = "invalid";
                break;
            case Reason::Repeat:
                why = "repeat:" + std::string(repeatOf);
                break;
            case Reason::Excluded:
                why = "excluded";
                break;
        }
        std::string line(record);
        line += delimiter;
        if (format.csv) {
            AppendCsvField(line, why, delimiter);
        } else {
            line += why;
        }
        return line;
    };

    bool finished = false;
    try {
        std::unique_ptr<ExclusionStage> exclusions;
        std::shared_ptr<const ExclusionList> list;
        std::unique_ptr<ExclusionCursor> cursor;
        if (!job.exclusionPath.empty()) {
            exclusions = std::make_unique<ExclusionStage>(
                *job.exclusionFiles, *disk, job.tempParent, share, kExclusionBlock, stop, fold);
            if (!exclusions->Load(job.exclusionPath)) {
                // Set before the throw, because the catch below fills in the error only when it is
                // still 0.
                if (const auto& failure = exclusions->LoadFailure()) result.error = failure->error;
                throw RunFileFailure{};
            }
            if (exclusions->OnDisk()) {
                cursor = exclusions->OpenCursor();
            } else {
                list = exclusions->List();
            }
        }
        // Asked only during the byAddress pass, so the keys arrive in that sort's folded order,
        // whether they are looked up in the list or through the cursor.
        auto excluded = [&](std::string_view key) {
            if (cursor) return cursor->Contains(key);
            return list != nullptr && list->Contains(key);
        };

        // By address, the records that the suffix left; in reading order, the removed ones.
        SpillSort byAddress(*disk, job.tempParent, share, stop, RunOrder::Folded, fold);
        SpillSort byReading(*disk, job.tempParent, share, stop, RunOrder::Reading, std::nullopt);
        std::optional<std::string> header;
        // One number for each record over all inputs; header lines take none. If record 1 is
        // dropped by suffix and record 3 later proves a repeat, byReading still gives 1 before 3.
        uint64_t seq = 0;
        for (size_t f = 0; f < job.inputs.size() && !stop.load(); ++f) {
            std::unique_ptr<IInputFile> file = copies.Open(f);
            if (!file) {
                if ((result.error = copies.Error()) != 0) throw RunFileFailure{};
                continue;  // the job reported it and went on without it
            }
            RecordSource source(*file, format, layout, RecordSource::Role::Input);
            RecordSource::Item item;
            while (source.Next(item, stop)) {
                if (item.header) {
                    // Only the first header found is kept for the output; those of later inputs
                    // are passed over.
                    if (!header) header.emplace(item.out);
                    continue;
                }
                // The suffix and the form are looked at in the key as read, as the job does.
                if (suffix && suffix->Matches(item.key)) {
                    ++result.suffix;
                    byReading.Add(seq++, 0, removedLine(item.out, Reason::Suffix, {}));
                    continue;
                }
                if (job.dropInvalid && !IsPlausibleMailbox(item.key, job.codePage)) {
                    ++result.invalid;
                    byReading.Add(seq++, 0, removedLine(item.out, Reason::Invalid, {}));
                    continue;
                }
                // The sort line is the key, a comma, then the record as it will be written. The
                // next pass cuts it at addressLength + 1: a key of 5 characters puts the record at
                // position 6.
                std::string key = JobKey(item.key, format);
                key += ',';
                key.append(item.out);
                byAddress.Add(seq++, (uint64_t{f} << kLineBits) | (item.line & kLineMask),
                              std::move(key));
            }
        }
        // The first record of each address is kept or excluded; the others repeat it.
        std::string first;
        uint64_t firstAt = 0;
        // Tells the first entry apart from a repeat, as an empty `first` could equal an empty key.
        bool any = false;
        const bool sorted = !stop.load() && byAddress.Each([&](const RunEntry& entry) {
            const std::string_view record = entry.line.substr(entry.addressLength + 1);
            if (job.removeDuplicates && any && entry.matchKey == first) {
                ++result.repeats;
                const std::string at = job.inputs[firstAt >> kLineBits] + ":" +
                                       std::to_string(firstAt & kLineMask);
                byReading.Add(entry.seq, 0, removedLine(record, Reason::Repeat, at));
                return true;
            }
            any = true;
            first.assign(entry.matchKey);
            firstAt = entry.key;
            // When duplicates are removed, only the first record of an excluded address gets this
            // far; the others already count as repeats. Otherwise each of them is counted as
            // excluded. A record that passes is simply not added to byReading.
            if (excluded(entry.matchKey)) {
                ++result.excluded;
                byReading.Add(entry.seq, 0, removedLine(record, Reason::Excluded, {}));
            }
            return true;
        });
        if (sorted) {
            BufferedWriter writer(*out);
            if (header) {
                std::string line(*header);
                line += delimiter;
                line += "reason";
                writer.AppendLine(line);
            }
            const bool written = byReading.Each([&](const RunEntry& entry) {
                writer.AppendLine(entry.line);
                // Returning false ends the pass at the first failed write.
                return writer.ok();
            });
            if (!writer.Flush()) {
                result.error = writer.error();
            } else {
                // True only if the pass ran to its end and the flush succeeded as well.
                finished = written;
            }
        }
    } catch (const RunFileFailure& failure) {
        if (result.error == 0) result.error = failure.error;
    }
    // Stops, read errors and write errors all end here, so no partial list takes the name.
    if (!finished || stop.load()) {
        out->Discard();
        return result;
    }
    // The commit is tried only after a close without error, and whichever step fails leaves its
    // code in result.error.
    if ((result.error = out->Close()) != 0 || (result.error = out->Commit()) != 0) return result;
    result.written = true;
    return result;
}

}  // namespace sortwell
