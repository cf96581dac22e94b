#include "io/gzip_input.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace sortwell {

namespace {

constexpr size_t kCompressedPiece = size_t{256} << 10;

// Decompresses the gzip members of a file, one after the other, as a reader asks for bytes.
class GzipStream {
  public:
    GzipStream() {
        std::memset(&z_, 0, sizeof z_);
        ok_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK;
    }
    ~GzipStream() {
        if (ok_) inflateEnd(&z_);
    }
    GzipStream(const GzipStream&) = delete;
    GzipStream& operator=(const GzipStream&) = delete;

    // Decompresses into `data` from `in` (which it reads from, keeping what it has not used
    // in `in`). `inEnded`: nothing follows `in`. Returns bytes made, or an error number.
    IoResult Inflate(std::string& in, size_t& inPos, bool inEnded, char* data, size_t size) {
        if (!ok_) return {0, ENOMEM};
        z_.next_out = reinterpret_cast<Bytef*>(data);
        z_.avail_out = static_cast<uInt>(std::min<size_t>(size, UINT32_MAX));
        while (z_.avail_out > 0) {
            if (memberEnded_) {
                // Another member may follow; anything else after a member is damage.
                if (inPos == in.size()) break;
                if (in.size() - inPos < 2 && !inEnded) break;
                if (static_cast<unsigned char>(in[inPos]) != 0x1F ||
                    in.size() - inPos < 2 || static_cast<unsigned char>(in[inPos + 1]) != 0x8B)
                    return {Made(data), kErrorGzipDamaged};
                inflateReset(&z_);
                memberEnded_ = false;
            }
            if (inPos == in.size()) {
                if (inEnded) return {Made(data), kErrorGzipCutShort};
                break;
            }
            const size_t avail = std::min<size_t>(in.size() - inPos, UINT32_MAX);
            z_.next_in = reinterpret_cast<Bytef*>(in.data() + inPos);
            z_.avail_in = static_cast<uInt>(avail);
            const int rc = inflate(&z_, Z_NO_FLUSH);
            inPos += avail - z_.avail_in;
            if (rc == Z_STREAM_END) {
                memberEnded_ = true;
                continue;
            }
            if (rc == Z_MEM_ERROR) return {Made(data), ENOMEM};
            if (rc != Z_OK && rc != Z_BUF_ERROR) return {Made(data), kErrorGzipDamaged};
            if (rc == Z_BUF_ERROR && z_.avail_in != 0) return {Made(data), kErrorGzipDamaged};
            if (z_.avail_in == 0 && z_.avail_out > 0) {
                if (inEnded) return {Made(data), kErrorGzipCutShort};
                break;  // wants more input
            }
        }
        return {Made(data), 0};
    }
    // Between members, with all input used: the stream ended cleanly.
    bool AtMemberEnd() const { return memberEnded_; }

  private:
    size_t Made(char* data) const {
        return static_cast<size_t>(reinterpret_cast<char*>(z_.next_out) - data);
    }

    z_stream z_;
    bool ok_ = false;
    bool memberEnded_ = false;
};

// Looks at the first two bytes on the first read, then either decompresses or hands the bytes
// on as they stand.
class GzipInputFile final : public IInputFile {
  public:
    explicit GzipInputFile(std::unique_ptr<IInputFile> inner) : inner_(std::move(inner)) {}

    IoResult Read(char* data, size_t size, const std::atomic<bool>& stop) override {
        if (pendingError_ != 0) {
            const int error = pendingError_;
            pendingError_ = 0;
            return {0, error};
        }
        if (failed_ || size == 0) return {0, 0};
        if (!decided_) {
            while (in_.size() < 2 && !innerEnded_) {
                if (const IoResult got = Fill(stop); got.error != 0) return got;
                if (stop.load(std::memory_order_relaxed) && !innerEnded_) return {0, 0};
            }
            decided_ = true;
            compressed_ = in_.size() >= 2 && static_cast<unsigned char>(in_[0]) == 0x1F &&
                          static_cast<unsigned char>(in_[1]) == 0x8B;
        }
        if (!compressed_) {
            if (inPos_ < in_.size()) {
                const size_t n = std::min(size, in_.size() - inPos_);
                std::memcpy(data, in_.data() + inPos_, n);
                inPos_ += n;
                produced_ += n;
                return {n, 0};
            }
            if (innerEnded_) return {0, 0};
            const IoResult got = inner_->Read(data, size, stop);
            sourceBytes_ += got.bytes;
            produced_ += got.bytes;
            if (got.bytes == 0 && got.error == 0 && !stop.load(std::memory_order_relaxed))
                innerEnded_ = readToEnd_ = true;
            return got;
        }
        for (;;) {
            if (inPos_ == in_.size() && innerEnded_ && stream_.AtMemberEnd()) return {0, 0};
            IoResult made = stream_.Inflate(in_, inPos_, innerEnded_, data, size);
            produced_ += made.bytes;
            if (made.error != 0) {
                failed_ = true;
                // The bytes made before the damage are handed on first; the error comes alone.
                if (made.bytes == 0) return {0, made.error};
                pendingError_ = made.error;
                return {made.bytes, 0};
            }
            if (made.bytes > 0) return made;
            if (innerEnded_) return {0, 0};
            if (inPos_ == in_.size()) {
                in_.clear();
                inPos_ = 0;
            }
            if (const IoResult got = Fill(stop); got.error != 0) return got;
            if (stop.load(std::memory_order_relaxed) && !innerEnded_) return {0, 0};
        }
    }
    std::optional<uint64_t> RegularSize() const override {
        const std::optional<uint64_t> size = inner_->RegularSize();
        if (!compressed_ || !size || !readToEnd_ || !stream_.AtMemberEnd()) return size;
        // Read whole: the size of what it held, or one more when the file was cut short
        // while it was read, so that the reader reports that.
        return produced_ + (sourceBytes_ != *size ? 1 : 0);
    }
    bool ChangedSinceOpen() const override { return inner_->ChangedSinceOpen(); }
    std::optional<uint64_t> StoredBytesRead() const override {
        if (auto stored = inner_->StoredBytesRead()) return stored;
        // The compressed bytes taken so far, less those waiting to be inflated.
        return sourceBytes_ - (in_.size() - inPos_);
    }

  private:
    IoResult Fill(const std::atomic<bool>& stop) {
        const size_t old = in_.size();
        in_.resize(old + kCompressedPiece);
        const IoResult got = inner_->Read(in_.data() + old, kCompressedPiece, stop);
        in_.resize(old + got.bytes);
        sourceBytes_ += got.bytes;
        if (got.error != 0) {
            failed_ = true;
            return {0, got.error};
        }
        if (got.bytes == 0 && !stop.load(std::memory_order_relaxed)) innerEnded_ = readToEnd_ = true;
        return {got.bytes, 0};
    }

    std::unique_ptr<IInputFile> inner_;
    GzipStream stream_;
    std::string in_;
    size_t inPos_ = 0;
    bool decided_ = false;
    bool compressed_ = false;
    bool innerEnded_ = false;
    bool readToEnd_ = false;
    bool failed_ = false;
    int pendingError_ = 0;
    uint64_t sourceBytes_ = 0;
    uint64_t produced_ = 0;
};

class GzipFileSystem final : public FileSystemLayer {
  public:
    explicit GzipFileSystem(std::shared_ptr<IFileSystem> files)
        : FileSystemLayer(std::move(files)) {}
    std::unique_ptr<IInputFile> OpenRead(const std::string& path, int& error) override {
        std::unique_ptr<IInputFile> file = Below().OpenRead(path, error);
        return file ? GunzipWhenCompressed(std::move(file)) : nullptr;
    }
};

}  // namespace

const char* GzipErrorText(int error) {
    if (error == kErrorGzipDamaged) return "damaged gzip data";
    if (error == kErrorGzipCutShort) return "gzip data cut short";
    return "";
}

std::unique_ptr<IInputFile> GunzipWhenCompressed(std::unique_ptr<IInputFile> file) {
    return std::make_unique<GzipInputFile>(std::move(file));
}

std::shared_ptr<IFileSystem> WithGzipInputs(std::shared_ptr<IFileSystem> files) {
    return std::make_shared<GzipFileSystem>(std::move(files));
}

}  // namespace sortwell
