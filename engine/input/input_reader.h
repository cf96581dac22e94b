// Reads the input files in order as blocks of whole lines, the way a Windows text-mode stream
// sees them: a byte 0x1A ends a file, and a line never spans two blocks.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "text/code_page.h"
#include "io/file_io.h"

namespace sortwell {

// Buffers of the sizes that blocks of input and output take, kept once freed for the next
// block: fresh memory costs a page fault and a page cleared for every 4 KiB of it, a good part
// of the time of a job that streams. Holds a bounded number of bytes.
class BlockPool {
  public:
    // A buffer of at least `capacity` bytes (its room rounded up, given back in `capacity`).
    static char* Take(size_t& capacity);
    // A buffer from Take, with the capacity Take gave.
    static void Give(char* data, size_t capacity) noexcept;
    // Frees the buffers kept.
    static void Release() noexcept;
};

// Bytes read from a file, in a buffer that is never filled with zeros first.
class ByteBlock {
  public:
    explicit ByteBlock(size_t capacity) : capacity_(capacity) { data_ = BlockPool::Take(capacity_); }
    ByteBlock(ByteBlock&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    ByteBlock& operator=(ByteBlock&& other) noexcept {
        if (this != &other) {
            BlockPool::Give(data_, capacity_);
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
            capacity_ = std::exchange(other.capacity_, 0);
        }
        return *this;
    }
    ~ByteBlock() { BlockPool::Give(data_, capacity_); }
    char* data() { return data_; }
    const char* data() const { return data_; }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    void SetSize(size_t size) { size_ = size; }
    // Room for at least `capacity` bytes, keeping the bytes held.
    void Reserve(size_t capacity) {
        if (capacity <= capacity_) return;
        capacity = std::max(capacity, capacity_ * 2);  // a long line grows it in few steps
        char* bigger = BlockPool::Take(capacity);
        if (size_) std::memcpy(bigger, data_, size_);
        BlockPool::Give(data_, capacity_);
        data_ = bigger;
        capacity_ = capacity;
    }
    std::string_view View() const { return {data_, size_}; }

  private:
    char* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_;
};

// Whole lines of one input file. The last line of a file may lack its line end.
struct InputChunk {
    uint64_t sequence = 0;  // place in reading order over all files
    size_t fileIndex = 0;
    std::shared_ptr<const ByteBlock> bytes;  // the block (shared when replayed)
    // The bytes of a regular file as stored that reading the block took (compressed bytes for
    // a compressed file); 0 for pipes and devices, which have no size to go against.
    uint64_t storedBytes = 0;
    // The last block of a file whose text a byte 0x1A ended before its last byte: the line
    // the byte stands on (from 1) and the bytes after it, which were not read. 0: not cut.
    uint64_t cutLine = 0;
    uint64_t cutBytes = 0;
    std::string_view Text() const { return bytes->View(); }
};

class InputReader {
  public:
    struct Events {
        std::function<void(size_t fileIndex, const std::string& path)> opening;
        // The file cannot be opened (`reading` false) or a read failed part-way (true).
        std::function<void(const std::string& path, int error, bool reading)> failed;
        // A byte 0x1A ended the file's text on `line` with `bytesLeft` bytes after it.
        std::function<void(const std::string& path, uint64_t line, uint64_t bytesLeft)> cut;
    };

    InputReader(IFileSystem& fs, std::vector<std::string> paths, size_t blockSize,
                const std::atomic<bool>& stop, Events events = {});

    // The next block in reading order; false once every file has been read or on a stop.
    bool Next(InputChunk& chunk);

    // Blocks of files that cannot be read twice (pipes, devices), kept by an earlier pass.
    using Replay = std::map<size_t, std::vector<InputChunk>>;
    void SetReplay(Replay replay) { replay_ = std::move(replay); }

    // A line longer than this ends its file with a read failure (EFBIG): an input that never
    // ends a line, such as /dev/zero, must not take all memory.
    void SetLineLimit(size_t bytes) { lineLimit_ = bytes; }

    // Bytes of regular input files, for progress; files of unknown size count 0.
    uint64_t BytesRead() const { return bytesRead_; }

  private:
    bool OpenNext();
    bool ReadBlock(InputChunk& chunk);
    // At the end of a regular file: reports it when it changed since it was opened, or when
    // `readToEnd` and the bytes read are not its size at the opening.
    void CheckUnchanged(bool readToEnd);
    // The LFs of the open file before byte `offset` of its text.
    uint64_t LineEndsBefore(uint64_t offset);
    void ReportCut(const InputChunk& chunk);

    IFileSystem& fs_;
    const std::vector<std::string> paths_;
    const size_t blockSize_;
    const std::atomic<bool>& stop_;
    Events events_;
    Replay replay_;

    size_t next_ = 0;  // the next file to open
    size_t current_ = 0;
    std::unique_ptr<IInputFile> file_;
    const std::vector<InputChunk>* replaying_ = nullptr;
    size_t replayPos_ = 0;
    size_t lineLimit_ = SIZE_MAX;
    uint64_t fileBytes_ = 0;  // bytes read from the open file
    uint64_t storedBytes_ = 0;  // its stored bytes that blocks handed out took
    uint64_t fileLineEnds_ = 0;  // LFs read from the open file, when it is not a regular one
    std::string carry_;  // the start of a line whose end has not been read yet
    uint64_t sequence_ = 0;
    uint64_t bytesRead_ = 0;
};

// UTF-8 when the text of every input (up to its 0x1A) is valid UTF-8, GBK otherwise. Reads
// the regular files until the answer is known; the blocks of files that cannot be read twice
// are kept in `replay` for the reading that follows.
CodePage DetectInputCodePage(IFileSystem& fs, const std::vector<std::string>& paths,
                             size_t blockSize, const std::atomic<bool>& stop,
                             InputReader::Replay& replay);

}  // namespace sortwell
