// The exclusion file, read by the job itself: with a stop, a reason for every failure and a
// place in the memory budget. A list that fits its share stays in memory and is looked up as
// records are read; a larger one is sorted into runs on disk, merged into one sorted run and
// joined with the records as they pass by address (an anti-join by merge).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "text/code_page.h"
#include "filters/exclusion_list.h"
#include "io/file_io.h"
#include "disk/run_set.h"

namespace sortwell {

// The sorted entries on disk, asked about addresses in ascending order.
class ExclusionCursor {
  public:
    ExclusionCursor(IFileSystem& fs, const std::string& path, size_t buffer,
                    const std::atomic<bool>& stop);
    // Whether `key` is an entry; keys come in ascending byte order (a key may come again).
    bool Contains(std::string_view key);

  private:
    RunReader reader_;
    bool more_;
};

class ExclusionStage {
  public:
    struct Failure {
        std::string path;
        int error = 0;
    };

    // The file is read through `fs`; runs, when the list outgrows its share of the budget, are
    // written in `tempParent` through `runFiles`. `fold`: entries are kept with their letters
    // folded in that code page.
    ExclusionStage(IFileSystem& fs, IFileSystem& runFiles, std::string tempParent, uint64_t budget,
                   size_t blockSize, const std::atomic<bool>& stop, std::optional<CodePage> fold);
    ~ExclusionStage();

    // Reads the file; false when stopped or failed (then `failure` says why). Run files that
    // cannot be written throw RunFileFailure.
    bool Load(const std::string& path);
    const std::optional<Failure>& LoadFailure() const { return failure_; }

    bool OnDisk() const { return runs_ != nullptr; }
    // The list in memory (null once on disk).
    std::shared_ptr<const ExclusionList> List() const { return list_; }
    uint64_t MemoryBytes() const { return list_ ? list_->MemoryBytes() : 0; }
    // Frees the list in memory once nothing looks at it.
    void DropList() { list_.reset(); }
    // A cursor over the sorted entries on disk.
    std::unique_ptr<ExclusionCursor> OpenCursor();

  private:
    void Add(std::string_view entry);
    // Writes the entries held now as one sorted run.
    void Spill();
    bool MergeRuns();

    IFileSystem& fs_;
    IFileSystem& runFiles_;
    const std::string tempParent_;
    const uint64_t budget_;
    const size_t blockSize_;
    const std::atomic<bool>& stop_;
    const std::optional<CodePage> fold_;
    std::shared_ptr<ExclusionList> list_;
    std::unique_ptr<RunSet> runs_;
    std::string folded_;
    std::optional<Failure> failure_;
};

}  // namespace sortwell
