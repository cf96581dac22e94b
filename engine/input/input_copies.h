// What a job's reading took of its inputs, kept for the removed-records file: the bytes as
// the job read them, in memory up to a share of the budget and the rest in a private folder.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "io/file_io.h"

namespace sortwell {

// The bytes of a job's inputs as its reading took them, so that standard input, a pipe or an
// input replaced by the output is seen as the job saw it. Reading that starts a regular file
// again (a first look at its text, then the reading proper) is kept once.
class InputCopies {
  public:
    // `inputs` as the job names them; `memoryShare` bytes stay in memory, the rest goes to a
    // private folder made in `tempParent` when first needed.
    InputCopies(std::vector<std::string> inputs, uint64_t memoryShare, std::string tempParent);
    ~InputCopies();
    InputCopies(const InputCopies&) = delete;
    InputCopies& operator=(const InputCopies&) = delete;

    // `files` with every input read through it copied here.
    std::shared_ptr<IFileSystem> Tee(std::shared_ptr<IFileSystem> files);
    // Why a copy could not be kept (the disk full, no folder); 0 when all went well.
    int Error() const;
    // The copy of input `index`, as far as the job read it; null when it was never opened.
    std::unique_ptr<IInputFile> Open(size_t index);
    // A file system that opens the copy of a file by the name the job read it under (the
    // first copy of that name); the rest goes to the real one. A file the job never opened,
    // or whose copy could not be kept, cannot be opened.
    std::shared_ptr<IFileSystem> Replay();

    // For the files that Tee hands out.
    struct Copy;
    std::optional<size_t> Begin(const std::string& path, bool opened);
    void Add(size_t index, uint64_t at, bool restarts, const char* data, size_t size);
    void End(size_t index);

  private:
    void Spill(Copy& copy, const char* data, size_t size);

    const std::vector<std::string> inputs_;
    const uint64_t memoryShare_;
    const std::string tempParent_;
    std::shared_ptr<IFileSystem> disk_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Copy>> copies_;
    uint64_t inMemory_ = 0;
    std::string folder_;
    int error_ = 0;
};

}  // namespace sortwell
