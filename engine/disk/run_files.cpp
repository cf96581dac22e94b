#include "disk/run_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sortwell {

namespace {

constexpr size_t kHeaderBytes = 8 + 8 + 4;
constexpr uint32_t kExcludedMark = uint32_t{1} << 31;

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

void RunWriter::Add(uint64_t seq, uint64_t key, bool excluded, std::string_view line) {
    if (line.size() >= kExcludedMark) throw Failure(path_, EFBIG);
    char* p = writer_->Reserve(kHeaderBytes + line.size());
    if (!p) Check();
    const uint32_t length = static_cast<uint32_t>(line.size()) | (excluded ? kExcludedMark : 0);
    std::memcpy(p, &seq, 8);
    std::memcpy(p + 8, &key, 8);
    std::memcpy(p + 16, &length, 4);
    if (!line.empty()) std::memcpy(p + kHeaderBytes, line.data(), line.size());
    writer_->Commit(kHeaderBytes + line.size());
    Check();
    ++count_;
}

void RunWriter::Check() {
    if (!writer_->ok()) throw Failure(path_, writer_->error());
}

void RunWriter::Close() {
    writer_->Flush();
    Check();
    if (const int error = file_->Close()) throw Failure(path_, error);
}

RunReader::RunReader(IFileSystem& fs, std::string path, size_t bufferSize,
                     const std::atomic<bool>& stop, std::optional<CodePage> fold)
    : path_(std::move(path)),
      stop_(stop),
      buffer_(std::max(bufferSize, kHeaderBytes)),
      fold_(fold) {
    int error = 0;
    file_ = fs.OpenRead(path_, error);
    if (!file_) throw Failure(path_, error);
}

bool RunReader::Fill(size_t size) {
    if (end_ - pos_ >= size) return true;
    if (pos_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
    }
    if (buffer_.size() < size) buffer_.resize(size);
    while (end_ < size && !ended_) {
        const IoResult got = file_->Read(buffer_.data() + end_, buffer_.size() - end_, stop_);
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
    if (!Fill(kHeaderBytes)) {
        // Bytes left that make no whole header: the file was cut short.
        if (end_ != pos_ && !stop_.load(std::memory_order_relaxed))
            throw Failure(path_, EIO);
        return false;
    }
    uint32_t length = 0;
    std::memcpy(&entry_.seq, buffer_.data() + pos_, 8);
    std::memcpy(&entry_.key, buffer_.data() + pos_ + 8, 8);
    std::memcpy(&length, buffer_.data() + pos_ + 16, 4);
    entry_.excluded = (length & kExcludedMark) != 0;
    length &= ~kExcludedMark;
    if (!Fill(kHeaderBytes + length)) {
        if (stop_.load(std::memory_order_relaxed)) return false;
        throw Failure(path_, EIO);
    }
    entry_.line = {buffer_.data() + pos_ + kHeaderBytes, length};
    const size_t comma = entry_.line.find(',');
    entry_.addressLength = comma == std::string_view::npos ? entry_.line.size() : comma;
    entry_.matchKey = fold_ ? FoldCase(entry_.Address(), *fold_, folded_) : entry_.Address();
    unsigned char head[8] = {};
    std::memcpy(head, entry_.matchKey.data(), std::min<size_t>(entry_.matchKey.size(), 8));
    uint64_t word;
    std::memcpy(&word, head, 8);
    entry_.head = __builtin_bswap64(word);
    pos_ += kHeaderBytes + length;
    return true;
}

}  // namespace sortwell
