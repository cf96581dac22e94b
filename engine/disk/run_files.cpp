#include "disk/run_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sortwell {

namespace {

// An entry's header: a byte of flags (bit 0: excluded; bit 1: a key follows; bits 2-5: the
// bytes of its number; bits 6-7: the bytes of its line's length, less one), then its number,
// its key (eight bytes), its line's length and the length of the line's address (up to its
// first comma; as many bytes as the line's length), each little-endian in the bytes it needs:
// most entries of a job take 7 bytes before their line, not 20, and a merge reading them
// looks for no comma.
constexpr size_t kMostHeaderBytes = 1 + 8 + 8 + 4 + 4;
constexpr uint32_t kExcludedMark = uint32_t{1} << 31;  // no line is as long

inline size_t BytesOf(uint64_t value) {
    return value == 0 ? 0 : 8 - static_cast<size_t>(__builtin_clzll(value)) / 8;
}

// A reader's buffer holds this many readable bytes past the room it reads into, so that a
// field of up to eight bytes is taken with one load: bytes copied one by one into a value and
// then read whole would wait for every store.
constexpr size_t kSlack = 8;

// The first `bytes` (0 to 8) bytes at `p`, little-endian.
inline uint64_t LoadLittle(const char* p, size_t bytes) {
    uint64_t value;
    std::memcpy(&value, p, 8);
    return bytes >= 8 ? value : value & ((uint64_t{1} << (8 * bytes)) - 1);
}

// Failures name the folder the runs are in: that is what the user can change.
RunFileFailure Failure(const std::string& path, int error) {
    return {path.substr(0, path.rfind('/')), error};
}

}  // namespace

RunWriter::RunWriter(IFileSystem& fs, std::string path, size_t bufferSize)
    : path_(std::move(path)) {
    int error = 0;
    file_ = fs.OpenWrite(path_, error);
    if (!file_) throw Failure(path_, error);
    writer_ = std::make_unique<BufferedWriter>(*file_, bufferSize);
}

size_t RunWriter::EntryBytes(std::string_view line) { return kMostHeaderBytes + line.size(); }

size_t RunWriter::FormatEntry(char* p, uint64_t seq, uint64_t key, bool excluded,
                              std::string_view line) const {
    // A line this long cannot be told from the excluded mark.
    if (line.size() >= kExcludedMark) throw Failure(path_, EFBIG);
    const uint64_t length = line.size();
    const size_t comma = line.find(',');
    const uint64_t addressLength = comma == std::string_view::npos ? length : comma;
    const size_t seqBytes = BytesOf(seq), lengthBytes = std::max<size_t>(BytesOf(length), 1);
    *p = static_cast<char>((excluded ? 1 : 0) | (key != 0 ? 2 : 0) | seqBytes << 2 |
                           (lengthBytes - 1) << 6);
    char* at = p + 1;
    std::memcpy(at, &seq, seqBytes);
    at += seqBytes;
    if (key != 0) {
        std::memcpy(at, &key, 8);
        at += 8;
    }
    std::memcpy(at, &length, lengthBytes);
    at += lengthBytes;
    std::memcpy(at, &addressLength, lengthBytes);
    at += lengthBytes;
    if (!line.empty()) std::memcpy(at, line.data(), line.size());
    return static_cast<size_t>(at - p) + line.size();
}

void RunWriter::Add(uint64_t seq, uint64_t key, bool excluded, std::string_view line) {
    if (line.size() >= kExcludedMark) throw Failure(path_, EFBIG);
    char* p = writer_->Reserve(EntryBytes(line));
    if (!p) Check();
    writer_->Commit(FormatEntry(p, seq, key, excluded, line));
    Check();
    ++count_;
}

void RunWriter::AddFormatted(std::string_view entries, uint64_t count) {
    writer_->Append(entries);
    Check();
    count_ += count;
}

void RunWriter::Check() {
    if (!writer_->ok()) throw Failure(path_, writer_->error());
}

void RunWriter::Close() {
    writer_->Flush();
    Check();
    // Closing can report a write error that no earlier call showed, so the run counts as written
    // only after this.
    if (const int error = file_->Close()) throw Failure(path_, error);
}

RunReader::RunReader(IFileSystem& fs, std::string path, size_t bufferSize,
                     const std::atomic<bool>& stop, std::optional<CodePage> fold)
    : path_(std::move(path)),
      stop_(stop),
      buffer_(std::max(bufferSize, kMostHeaderBytes) + kSlack),
      fold_(fold) {
    int error = 0;
    file_ = fs.OpenRead(path_, error);
    if (!file_) throw Failure(path_, error);
}

bool RunReader::Refill(size_t size) {
    if (pos_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
    }
    if (buffer_.size() - kSlack < size) buffer_.resize(size + kSlack);
    while (end_ < size && !ended_) {
        const IoResult got =
            file_->Read(buffer_.data() + end_, buffer_.size() - kSlack - end_, stop_);
        if (got.error != 0) throw Failure(path_, got.error);
        if (got.bytes == 0) {
            // A stop gives 0 bytes too; the merge notices it by itself.
            if (stop_.load(std::memory_order_relaxed)) return false;
            ended_ = true;
        }
        end_ += got.bytes;
    }
    return end_ - pos_ >= size;
}

bool RunReader::Next() {
    if (!Fill(1)) return false;  // the run's end (or a stop)
    const auto flags = static_cast<unsigned char>(buffer_[pos_]);
    const size_t seqBytes = (flags >> 2) & 15, keyBytes = flags & 2 ? 8 : 0,
                 lengthBytes = (flags >> 6) + size_t{1};
    const size_t header = 1 + seqBytes + keyBytes + 2 * lengthBytes;
    // Bytes left that make no whole header: the file was cut short, or is not a run.
    if (seqBytes > 8 || !Fill(header)) {
        if (stop_.load(std::memory_order_relaxed)) return false;
        throw Failure(path_, EIO);
    }
    const char* at = buffer_.data() + pos_ + 1;
    entry_.seq = LoadLittle(at, seqBytes);
    at += seqBytes;
    entry_.key = LoadLittle(at, keyBytes);
    at += keyBytes;
    const uint64_t length = LoadLittle(at, lengthBytes);
    const uint64_t addressLength = LoadLittle(at + lengthBytes, lengthBytes);
    entry_.excluded = (flags & 1) != 0;
    if (length >= kExcludedMark || addressLength > length || !Fill(header + length)) {
        if (stop_.load(std::memory_order_relaxed)) return false;
        throw Failure(path_, EIO);
    }
    entry_.line = {buffer_.data() + pos_ + header, static_cast<size_t>(length)};
    entry_.addressLength = static_cast<size_t>(addressLength);
    entry_.matchKey = fold_ ? FoldCase(entry_.Address(), *fold_, folded_) : entry_.Address();
    const size_t keyBytes16 = std::min<size_t>(entry_.matchKey.size(), 16);
    const size_t first = std::min<size_t>(keyBytes16, 8), second = keyBytes16 - first;
    uint64_t word = 0, word2 = 0;
    if (!fold_) {  // the key is in the buffer
        word = LoadLittle(entry_.matchKey.data(), first);
        word2 = LoadLittle(entry_.matchKey.data() + first, second);
    } else {
        std::memcpy(&word, entry_.matchKey.data(), first);
        std::memcpy(&word2, entry_.matchKey.data() + first, second);
    }
    entry_.head = __builtin_bswap64(word);
    entry_.head2 = __builtin_bswap64(word2);
    pos_ += header + length;
    return true;
}

}  // namespace sortwell
