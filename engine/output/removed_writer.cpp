#include "output/removed_writer.h"

#include "disk/run_files.h"
#include "input/record_format.h"
#include "text/csv_fields.h"
#include "text/ordered_key.h"

namespace sortwell {

namespace {

std::string Reason(RecordFate fate, const RecordOrigin* first, const RemovedRecordsFile& file) {
    switch (fate) {
        case RecordFate::Suffix:
            return "suffix";
        case RecordFate::Invalid:
            return "invalid";
        case RecordFate::Excluded:
            return "excluded";
        case RecordFate::Repeat:
            break;
    }
    const uint64_t line =
        file.sourceLine ? file.sourceLine(first->input, first->line) : first->line;
    const std::string& input = first->input < file.inputs.size() ? file.inputs[first->input] : "";
    return "repeat:" + input + ":" + std::to_string(line);
}

}  // namespace

RemovedRecordsResult WriteRemovedRecords(IFileSystem& files, RecordFates& fates,
                                         const RemovedRecordsFile& file, const std::string& path,
                                         const std::atomic<bool>& stop) {
    RemovedRecordsResult result;
    int error = 0;
    std::unique_ptr<IOutputFile> out = files.OpenBeside(path, false, error);
    if (!out) {
        result.error = error;
        return result;
    }
    bool finished = false;
    try {
        BufferedWriter writer(*out);
        if (file.header) {
            std::string line(*file.header);
            line += file.delimiter;
            line += "reason";
            writer.AppendLine(line);
        }
        std::string text, scratch;
        const bool all = fates.Each([&](RecordFate fate, std::string_view held,
                                        const RecordOrigin* first) {
            if (stop.load(std::memory_order_relaxed)) return false;
            text.clear();
            if (file.keyOnly && file.innerForm) {
                // The key as the format writes a field.
                scratch.clear();
                AppendKeyFromHeld(scratch, held);
                if (file.csv) {
                    AppendCsvField(text, scratch, file.delimiter);
                } else {
                    text = scratch;
                }
            } else {
                text.append(file.innerForm ? RecordOfInnerLine(held, scratch) : held);
            }
            text += file.delimiter;
            const std::string why = Reason(fate, first, file);
            if (file.csv) {
                AppendCsvField(text, why, file.delimiter);
            } else {
                text += why;
            }
            writer.AppendLine(text);
            return writer.ok();
        });
        if (!writer.Flush()) {
            result.error = writer.error();
        } else {
            finished = all && !stop.load();
        }
    } catch (const RunFileFailure& failure) {
        result.error = failure.error;
    }
    if (!finished || stop.load()) {
        out->Discard();
        return result;
    }
    if ((result.error = out->Close()) != 0 || (result.error = out->Commit()) != 0) return result;
    result.written = true;
    return result;
}

}  // namespace sortwell
