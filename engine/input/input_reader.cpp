#include "input/input_reader.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace sortwell {

namespace {

constexpr size_t kPoolGrain = size_t{64} << 10;     // buffers are kept in these steps
constexpr size_t kPoolLargest = size_t{16} << 20;   // bigger buffers are not kept
constexpr size_t kPoolBytes = size_t{32} << 20;     // what the pool holds at most
constexpr size_t kPoolSlots = 64;

struct Pool {
    std::mutex mutex;
    struct Slot {
        char* data;
        size_t capacity;
    };
    Slot slots[kPoolSlots];
    size_t count = 0;
    size_t bytes = 0;
};
Pool& ThePool() {
    static Pool* pool = new Pool;  // never destroyed: blocks may be freed at any exit
    return *pool;
}

}  // namespace

char* BlockPool::Take(size_t& capacity) {
    if (capacity == 0) return nullptr;
    if (capacity < kPoolGrain || capacity > kPoolLargest) {
        if (void* data = std::malloc(capacity)) return static_cast<char*>(data);
        throw std::bad_alloc();
    }
    capacity = (capacity + kPoolGrain - 1) / kPoolGrain * kPoolGrain;
    Pool& pool = ThePool();
    {
        std::lock_guard lock(pool.mutex);
        // The smallest kept buffer that holds the bytes and is not far bigger.
        size_t best = pool.count;
        for (size_t i = 0; i < pool.count; ++i) {
            const size_t c = pool.slots[i].capacity;
            if (c >= capacity && c <= 4 * capacity &&
                (best == pool.count || c < pool.slots[best].capacity)) {
                best = i;
            }
        }
        if (best != pool.count) {
            const Pool::Slot slot = pool.slots[best];
            pool.slots[best] = pool.slots[--pool.count];
            pool.bytes -= slot.capacity;
            capacity = slot.capacity;
            return slot.data;
        }
    }
    if (void* data = std::malloc(capacity)) return static_cast<char*>(data);
    throw std::bad_alloc();
}

void BlockPool::Give(char* data, size_t capacity) noexcept {
    if (!data) return;
    if (capacity >= kPoolGrain && capacity <= kPoolLargest && capacity % kPoolGrain == 0) {
        Pool& pool = ThePool();
        std::lock_guard lock(pool.mutex);
        if (pool.count < kPoolSlots && pool.bytes + capacity <= kPoolBytes) {
            pool.slots[pool.count++] = {data, capacity};
            pool.bytes += capacity;
            return;
        }
    }
    std::free(data);
}

void BlockPool::Release() noexcept {
    Pool& pool = ThePool();
    std::lock_guard lock(pool.mutex);
    for (size_t i = 0; i < pool.count; ++i) std::free(pool.slots[i].data);
    pool.count = 0;
    pool.bytes = 0;
}

InputReader::InputReader(IFileSystem& fs, std::vector<std::string> paths, size_t blockSize,
                         const std::atomic<bool>& stop, Events events)
    : fs_(fs),
      paths_(std::move(paths)),
      blockSize_(blockSize ? blockSize : 1),
      stop_(stop),
      events_(std::move(events)) {}

bool InputReader::OpenNext() {
    while (next_ < paths_.size()) {
        if (stop_.load(std::memory_order_relaxed)) return false;
        current_ = next_++;
        const std::string& path = paths_[current_];
        if (events_.opening) events_.opening(current_, path);
        if (auto it = replay_.find(current_); it != replay_.end()) {
            replaying_ = &it->second;
            replayPos_ = 0;
            return true;
        }
        int error = 0;
        file_ = fs_.OpenRead(path, error);
        fileBytes_ = storedBytes_ = fileLineEnds_ = 0;
        if (file_) return true;
        if (events_.failed) events_.failed(path, error, false);
    }
    return false;
}

bool InputReader::Next(InputChunk& chunk) {
    for (;;) {
        if (stop_.load(std::memory_order_relaxed)) return false;
        if (replaying_) {
            if (replayPos_ < replaying_->size()) {
                chunk = (*replaying_)[replayPos_++];
                chunk.sequence = sequence_++;
                ReportCut(chunk);
                return true;
            }
            replaying_ = nullptr;
        }
        if (file_ && ReadBlock(chunk)) {
            ReportCut(chunk);
            return true;
        }
        if (!file_ && !OpenNext()) return false;
    }
}

// Reads on until the block holds a line end or the file ends; hands out the whole lines and
// keeps the rest for the next block. Closes the file at its end. A file read in another form
// may give a little at a time: a regular file is read on until half the block is filled, so
// that the blocks worked on in parallel stay big enough to be worth handing over.
bool InputReader::ReadBlock(InputChunk& chunk) {
    auto block = std::make_shared<ByteBlock>(carry_.size() + blockSize_);
    std::memcpy(block->data(), carry_.data(), carry_.size());
    block->SetSize(carry_.size());
    carry_.clear();
    bool ended = false;
    uint64_t cutLine = 0, cutBytes = 0;
    size_t scanned = block->size();  // bytes already known to hold no line end
    for (;;) {
        const size_t start = block->size();
        if (block->capacity() - start < std::max<size_t>(blockSize_ / 4, 1))
            block->Reserve(start + blockSize_);
        const IoResult got = file_->Read(block->data() + start, block->capacity() - start, stop_);
        block->SetSize(start + got.bytes);
        if (got.error != 0 && events_.failed) events_.failed(paths_[current_], got.error, true);
        if (got.bytes == 0) {
            // A file that another program changed while it was read: its lines are a mix of
            // two versions, or cut short. Reported like a read error; the lines read stay.
            if (got.error == 0 && !stop_.load(std::memory_order_relaxed)) CheckUnchanged(true);
            // A file read in another form finds its own 0x1A.
            if (const auto cut = file_->CutShort()) {
                cutLine = cut->line;
                cutBytes = cut->bytesLeft;
            }
            ended = true;
            break;
        }
        fileBytes_ += got.bytes;
        if (file_->RegularSize()) bytesRead_ += got.bytes;
        // A byte 0x1A ends the file's text. One that is not the file's last byte leaves text
        // unread, which is worth a word: the line it stands on and the bytes after it.
        if (const void* eof = std::memchr(block->data() + start, 0x1A, got.bytes)) {
            const size_t at = static_cast<size_t>(static_cast<const char*>(eof) - block->data());
            const uint64_t offset = fileBytes_ - got.bytes + (at - start);  // of the 0x1A
            const uint64_t after = start + got.bytes - at - 1;
            block->SetSize(at);
            CheckUnchanged(false);
            const uint64_t left = after + DrainFile(*file_, stop_);
            if (left != 0) {
                cutLine = file_->LinesTaken() + LineEndsBefore(offset) + 1;
                cutBytes = left;
            }
            ended = true;
            break;
        }
        // Lines are counted as read only where the file cannot be read again to count them.
        if (!file_->RegularSize())
            fileLineEnds_ += static_cast<uint64_t>(
                std::count(block->data() + start, block->data() + start + got.bytes, '\n'));
        if (std::memchr(block->data() + scanned, '\n', block->size() - scanned)) {
            if (!file_->RegularSize() || block->size() >= blockSize_ / 2) break;
        }
        scanned = block->size();
        // A stop is noticed while a long line is read, even from an input that never ends.
        if (stop_.load(std::memory_order_relaxed)) return false;
        if (block->size() > lineLimit_) {
            if (events_.failed) events_.failed(paths_[current_], EFBIG, true);
            file_.reset();
            carry_.clear();
            return false;
        }
    }
    if (file_->RegularSize()) {
        const uint64_t stored = file_->StoredBytesRead().value_or(fileBytes_);
        chunk.storedBytes = stored - storedBytes_;
        storedBytes_ = stored;
    } else {
        chunk.storedBytes = 0;
    }
    if (ended) {
        file_.reset();
    } else {
        const char* lastLf = static_cast<const char*>(memrchr(block->data(), '\n', block->size()));
        const size_t cut = static_cast<size_t>(lastLf - block->data()) + 1;
        carry_.assign(block->data() + cut, block->size() - cut);
        block->SetSize(cut);
    }
    // A cut file's last block is handed out even when empty: it carries the cut.
    if (block->size() == 0 && cutBytes == 0) return false;
    chunk.sequence = sequence_++;
    chunk.fileIndex = current_;
    chunk.bytes = std::move(block);
    chunk.cutLine = cutLine;
    chunk.cutBytes = cutBytes;
    return true;
}

void InputReader::ReportCut(const InputChunk& chunk) {
    if (chunk.cutBytes != 0 && events_.cut)
        events_.cut(paths_[chunk.fileIndex], chunk.cutLine, chunk.cutBytes);
}

uint64_t InputReader::LineEndsBefore(uint64_t offset) {
    if (!file_->RegularSize()) return fileLineEnds_;
    // A regular file is read again up to the byte: a 0x1A before the end is rare, and counting
    // every file's lines as it is read would cost every job a pass over its bytes.
    int error = 0;
    std::unique_ptr<IInputFile> again = fs_.OpenRead(paths_[current_], error);
    if (!again) return fileLineEnds_;
    uint64_t ends = 0;
    DrainFile(*again, stop_, offset, &ends);
    return ends;
}

void InputReader::CheckUnchanged(bool readToEnd) {
    const std::optional<uint64_t> size = file_->RegularSize();
    if (!size) return;
    // A size of 0 with bytes in it is a file the system makes up as it is read (/proc).
    const bool cut = readToEnd && *size != 0 && fileBytes_ != *size;
    const bool changed = cut || file_->ChangedSinceOpen();
    if (changed && events_.failed) events_.failed(paths_[current_], kErrorChangedWhileRead, true);
}

CodePage DetectInputCodePage(IFileSystem& fs, const std::vector<std::string>& paths,
                             size_t blockSize, const std::atomic<bool>& stop,
                             InputReader::Replay& replay) {
    bool utf8 = true;
    for (size_t i = 0; i < paths.size(); ++i) {
        int error = 0;
        std::unique_ptr<IInputFile> probe = fs.OpenRead(paths[i], error);
        if (!probe) continue;  // the reading that follows reports it
        const bool keep = !probe->RegularSize().has_value();
        if (!utf8 && !keep) continue;
        probe.reset();
        InputReader reader(fs, {paths[i]}, blockSize, stop);
        InputChunk chunk;
        while (reader.Next(chunk)) {
            if (utf8 && !IsValidUtf8(chunk.Text())) utf8 = false;
            if (keep) {
                chunk.fileIndex = i;
                replay[i].push_back(chunk);
            } else if (!utf8) {
                break;
            }
        }
        if (keep) replay.try_emplace(i);  // read, even when it held nothing
    }
    return utf8 ? CodePage::Utf8 : CodePage::Gbk;
}

}  // namespace sortwell
