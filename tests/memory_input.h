// An input file held in memory: its bytes, given at most `piece` bytes a read, so that readers
// meet short reads as they would on pipes and slow disks. Shared by the tests and the fuzzers.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "io/file_io.h"

namespace sortwell::testing {

class MemoryInput final : public IInputFile {
  public:
    MemoryInput(std::string bytes, size_t piece) : bytes_(std::move(bytes)), piece_(piece) {}
    IoResult Read(char* data, size_t size, const std::atomic<bool>&) override {
        const size_t n = std::min({size, piece_, bytes_.size() - pos_});
        bytes_.copy(data, n, pos_);
        pos_ += n;
        return {n, 0};
    }
    std::optional<uint64_t> RegularSize() const override { return bytes_.size(); }

  private:
    std::string bytes_;
    size_t piece_;
    size_t pos_ = 0;
};

}  // namespace sortwell::testing
