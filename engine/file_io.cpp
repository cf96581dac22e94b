#include "file_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "large_memory.h"

namespace sortwell {

namespace {

// Files this process has mapped. Before such a file is emptied for writing (a job may write
// over one of its own inputs), its mappings are turned into private copies at the same
// addresses, so that every record pointing into them stays valid.
struct FileMapping {
    dev_t device;
    ino_t inode;
    void* address;
    size_t length;
};

std::mutex& MappingsMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::vector<FileMapping>& Mappings() {
    static auto* mappings = new std::vector<FileMapping>;
    return *mappings;
}

void RegisterMapping(const struct stat& st, void* address, size_t length) {
    std::lock_guard lock(MappingsMutex());
    Mappings().push_back({st.st_dev, st.st_ino, address, length});
}

void UnregisterMapping(void* address) {
    std::lock_guard lock(MappingsMutex());
    std::erase_if(Mappings(), [address](const FileMapping& m) { return m.address == address; });
}

// False when a mapping of the file could not be replaced by a copy.
bool DetachMappingsOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return true;  // a new file: nobody maps it
    std::lock_guard lock(MappingsMutex());
    auto& mappings = Mappings();
    for (auto it = mappings.begin(); it != mappings.end();) {
        if (it->device != st.st_dev || it->inode != st.st_ino) {
            ++it;
            continue;
        }
        void* copy =
            ::mmap(nullptr, it->length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (copy == MAP_FAILED) return false;
        std::memcpy(copy, it->address, it->length);
        ::mprotect(copy, it->length, PROT_READ);
        // Moves the copy over the file's pages in one step: readers never see a gap.
        if (::mremap(copy, it->length, it->length, MREMAP_MAYMOVE | MREMAP_FIXED, it->address) ==
            MAP_FAILED) {
            ::munmap(copy, it->length);
            return false;
        }
        it = mappings.erase(it);
    }
    return true;
}

}  // namespace

FileBytes::FileBytes(size_t capacity)
    : bytes_(static_cast<char*>(AllocateLarge(capacity))), capacity_(capacity) {}

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
    if (this != &other) {
        this->~FileBytes();
        mapped_ = std::exchange(other.mapped_, false);
        bytes_ = std::exchange(other.bytes_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

FileBytes::~FileBytes() {
    if (mapped_) {
        UnregisterMapping(bytes_);
        ::munmap(bytes_, capacity_);
    } else {
        FreeLarge(bytes_, capacity_);
    }
    bytes_ = nullptr;
}

std::optional<FileBytes> FileBytes::Map(int fd, size_t size) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    void* block = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (block == MAP_FAILED) return std::nullopt;
    RegisterMapping(st, block, size);
    FileBytes bytes;
    bytes.bytes_ = static_cast<char*>(block);
    bytes.size_ = bytes.capacity_ = size;
    bytes.mapped_ = true;
    return bytes;
}

void FileBytes::Grow() {
    FileBytes bigger(capacity_ * 2 + 1);
    std::memcpy(bigger.bytes_, bytes_, size_);
    bigger.size_ = size_;
    *this = std::move(bigger);
}

FileBytes FileBytes::FromString(std::string_view text) {
    FileBytes bytes(text.size() + 1);
    std::memcpy(bytes.data(), text.data(), text.size());
    bytes.SetSize(text.size());
    return bytes;
}

namespace {

class PosixOutputFile final : public IOutputFile {
  public:
    explicit PosixOutputFile(int fd) : fd_(fd) {}
    ~PosixOutputFile() override {
        if (fd_ >= 0) ::close(fd_);
    }

    bool Write(const char* data, size_t size) override {
        while (size > 0) {
            const ssize_t n = ::write(fd_, data, size);
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    bool Close() override {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

class PosixFileSystem final : public IFileSystem {
  public:
    std::optional<FileBytes> ReadAll(const std::string& path, Access access,
                                     const std::atomic<bool>& stop) override {
        // Non-blocking, so that neither opening a pipe nor waiting for its data can hold up
        // a stop.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return std::nullopt;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
            ::close(fd);
            return std::nullopt;
        }
        // Read front to back, a regular file is mapped: its bytes stay in the page cache and
        // nothing is copied. Visited in random order, it is read into huge pages instead.
        if (S_ISREG(st.st_mode) && st.st_size > 0 && access == Access::Sequential) {
            if (auto mapped = FileBytes::Map(fd, static_cast<size_t>(st.st_size))) {
                ::close(fd);
                return mapped;
            }
        }
        // Regular files are read in one block of their size; pipes and devices grow a buffer.
        const bool regular = S_ISREG(st.st_mode);
        FileBytes bytes(regular ? static_cast<size_t>(st.st_size) + 1 : 1 << 16);
        size_t size = 0;
        for (;;) {
            if (size == bytes.capacity()) bytes.Grow();
            if (!regular) {
                // A pipe is read only once it has data or its writer has gone: a read before
                // its writer arrives would look like an end of file.
                pollfd wait{fd, POLLIN, 0};
                if (::poll(&wait, 1, 50) <= 0) {
                    if (stop.load(std::memory_order_relaxed)) break;
                    continue;
                }
            }
            const ssize_t n = ::read(fd, bytes.data() + size, bytes.capacity() - size);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) break;  // end of file, or a read error, which ends the data here
            size += static_cast<size_t>(n);
            bytes.SetSize(size);
        }
        ::close(fd);
        return bytes;
    }

    std::unique_ptr<IOutputFile> OpenWrite(const std::string& path) override {
        if (!DetachMappingsOf(path)) return nullptr;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) return nullptr;
        return std::make_unique<PosixOutputFile>(fd);
    }
};

}  // namespace

std::shared_ptr<IFileSystem> PosixFileSystem() {
    static auto fs = std::make_shared<class PosixFileSystem>();
    return fs;
}

BufferedWriter::BufferedWriter(IOutputFile& file, size_t capacity)
    : file_(file), buffer_(std::make_unique_for_overwrite<char[]>(capacity)), capacity_(capacity) {}

char* BufferedWriter::Reserve(size_t size) {
    if (!ok_) return nullptr;
    if (used_ + size > capacity_ && !Flush()) return nullptr;
    if (size <= capacity_) return buffer_.get() + used_;
    // A line longer than the whole buffer is written on its own at the next flush.
    large_ = std::make_unique_for_overwrite<char[]>(size);
    return large_.get();
}

void BufferedWriter::AppendLine(std::string_view text) {
    char* room = Reserve(text.size() + 2);
    if (!room) return;
    std::memcpy(room, text.data(), text.size());
    room[text.size()] = '\r';
    room[text.size() + 1] = '\n';
    Commit(text.size() + 2);
}

void BufferedWriter::Commit(size_t size) {
    if (large_) {
        ok_ = file_.Write(large_.get(), size);
        large_.reset();
    } else {
        used_ += size;
    }
}

bool BufferedWriter::Flush() {
    if (ok_ && used_ > 0) ok_ = file_.Write(buffer_.get(), used_);
    used_ = 0;
    return ok_;
}

}  // namespace sortwell
