#include "io/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <map>
#include <utility>

#include "io/gzip_input.h"
#include "io/large_memory.h"

namespace sortwell {

FileBytes::FileBytes(size_t capacity)
    : bytes_(static_cast<char*>(AllocateLarge(capacity))), capacity_(capacity) {}

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
    if (this != &other) {
        FreeLarge(bytes_, capacity_);
        bytes_ = std::exchange(other.bytes_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

FileBytes::~FileBytes() { FreeLarge(bytes_, capacity_); }

void FileBytes::Grow() {
    FileBytes bigger(capacity_ * 2 + 1);
    if (size_) std::memcpy(bigger.bytes_, bytes_, size_);
    bigger.size_ = size_;
    *this = std::move(bigger);
}

FileBytes FileBytes::FromString(std::string_view text) {
    FileBytes bytes(text.size() + 1);
    if (!text.empty()) std::memcpy(bytes.data(), text.data(), text.size());
    bytes.SetSize(text.size());
    return bytes;
}

uint64_t DrainFile(IInputFile& file, const std::atomic<bool>& stop, uint64_t limit,
                   uint64_t* lineEnds) {
    uint64_t drained = 0;
    std::vector<char> piece(size_t{64} << 10);
    while (drained < limit && !stop.load(std::memory_order_relaxed)) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(piece.size(), limit - drained));
        const IoResult got = file.Read(piece.data(), want, stop);
        if (got.bytes == 0) break;
        if (lineEnds)
            *lineEnds +=
                static_cast<uint64_t>(std::count(piece.data(), piece.data() + got.bytes, '\n'));
        drained += got.bytes;
    }
    return drained;
}

std::string ErrorText(int error) {
    if (error == kErrorChangedWhileRead) return "file changed while read";
    if (error == kErrorInUse) return "being written by another job";
    if (error == kErrorCannotKeepExisting)
        return "the file system cannot refuse to replace a file (--no-clobber)";
    if (const char* gzip = GzipErrorText(error); *gzip) return gzip;
    char buffer[256];
    // The GNU variant returns the text, which may or may not be in the buffer.
    return ::strerror_r(error, buffer, sizeof buffer);
}

namespace {

class PosixInputFile final : public IInputFile {
  public:
    PosixInputFile(int fd, const struct stat& opened, std::string path)
        : fd_(fd),
          regular_(S_ISREG(opened.st_mode)),
          size_(static_cast<uint64_t>(opened.st_size)),
          opened_(opened),
          path_(std::move(path)) {}
    ~PosixInputFile() override { ::close(fd_); }

    IoResult Read(char* data, size_t size, const std::atomic<bool>& stop) override {
        for (;;) {
            if (!regular_) {
                // A pipe or device is read only once it has data or its writer has gone (a
                // read before its writer arrives would look like an end of file), and a stop
                // is noticed while waiting.
                pollfd wait{fd_, POLLIN, 0};
                const int ready = ::poll(&wait, 1, 20);
                if (ready < 0 && errno != EINTR) return {0, errno};
                if (ready <= 0) {
                    if (stop.load(std::memory_order_relaxed)) return {};
                    continue;
                }
            }
            // A regular file is read to the size it had when it was opened: a file that grows
            // while it is read (an output appended to it) would otherwise never end. A size
            // of 0 is a file the system makes up as it is read (/proc): read to its end.
            if (regular_ && size_ != 0) {
                if (taken_ >= size_) return {};
                size = static_cast<size_t>(std::min<uint64_t>(size, size_ - taken_));
            }
            const ssize_t n = ::read(fd_, data, size);
            if (n >= 0) {
                taken_ += static_cast<uint64_t>(n);
                return {static_cast<size_t>(n), 0};
            }
            if (errno == EINTR || errno == EAGAIN) continue;
            return {0, errno};
        }
    }

    std::optional<uint64_t> RegularSize() const override {
        if (!regular_) return std::nullopt;
        return size_;
    }

    bool ChangedSinceOpen() const override {
        if (!regular_) return false;
        struct stat now {};
        if (::fstat(fd_, &now) != 0) return false;
        if (now.st_size != opened_.st_size || now.st_mtim.tv_sec != opened_.st_mtim.tv_sec ||
            now.st_mtim.tv_nsec != opened_.st_mtim.tv_nsec)
            return true;
        // Replaced: the name leads to another file now. A name removed leaves the bytes read.
        struct stat named {};
        return ::stat(path_.c_str(), &named) == 0 &&
               (named.st_dev != opened_.st_dev || named.st_ino != opened_.st_ino);
    }

  private:
    int fd_;
    bool regular_;
    uint64_t size_;
    uint64_t taken_ = 0;  // bytes read so far
    struct stat opened_;
    std::string path_;
};

class PosixOutputFile final : public IOutputFile {
  public:
    explicit PosixOutputFile(int fd) : fd_(fd) {}
    ~PosixOutputFile() override {
        if (fd_ >= 0) ::close(fd_);
    }

    int Write(const char* data, size_t size) override {
        while (size > 0) {
            const ssize_t n = ::write(fd_, data, size);
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            data += n;
            size -= static_cast<size_t>(n);
        }
        return 0;
    }

    int Close() override {
        const int fd = std::exchange(fd_, -1);
        if (fd < 0) return 0;
        return ::close(fd) == 0 ? 0 : errno;
    }

    int Sync() { return ::fsync(fd_) == 0 ? 0 : errno; }

  private:
    int fd_;
};

// Files and private folders made and not removed yet, for RemoveTemporaryFilesNow.
std::mutex temporaryMutex;
// Set by RemoveTemporaryFilesNow: the process is ending at once, and a thread that has not seen
// its stop yet makes no new temporary file or folder (it would outlive the process).
bool temporariesClosed = false;  // guarded by temporaryMutex
// Never destroyed: a process ending through exit() under running jobs (the display gone) lets
// their threads finish, and forget their files, after the static destructors have run.
std::map<std::string, bool>& TemporaryPaths() {  // path, and whether it is a folder
    static auto* paths = new std::map<std::string, bool>;
    return *paths;
}
// Makes a temporary file or folder from `templ` (mkostemp's or mkdtemp's pattern) and keeps
// its name in one step, so that RemoveTemporaryFilesNow finds every one that was made. The
// file's descriptor (0 for a folder), or -1 with errno set.
int MakeTemporary(std::string& templ, bool folder) {
    std::lock_guard lock(temporaryMutex);
    if (temporariesClosed) {
        errno = ECANCELED;
        return -1;
    }
    int fd = 0;
    if (folder) {
        if (!::mkdtemp(templ.data())) return -1;  // mode 0700
    } else if ((fd = ::mkostemp(templ.data(), O_CLOEXEC)) < 0) {
        return -1;
    }
    TemporaryPaths().emplace(templ, folder);
    return fd;
}
void ForgetTemporary(const std::string& path) {
    std::lock_guard lock(temporaryMutex);
    TemporaryPaths().erase(path);
}

// Gives the new file `temp` the name `target`. With `keepExisting` it never replaces what
// stands there at that moment: a rename that refuses to, or where the file system lacks it, a
// second name made for the file (which fails on any existing name) and the first one removed.
int TakeName(const std::string& temp, const std::string& target, bool keepExisting) {
    if (!keepExisting) return ::rename(temp.c_str(), target.c_str()) == 0 ? 0 : errno;
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    if (::link(temp.c_str(), target.c_str()) != 0) {
        if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS)
            return kErrorCannotKeepExisting;
        return errno;
    }
    ::unlink(temp.c_str());
    return 0;
}

// A new file beside its name, renamed to it at the commit: until then, a failure leaves
// whatever stood under the name whole, and readers never see a file half written.
class PosixBesideFile final : public IOutputFile {
  public:
    PosixBesideFile(int fd, std::string temp, std::string target, bool durable, bool keepExisting)
        : file_(fd),
          temp_(std::move(temp)),
          target_(std::move(target)),
          durable_(durable),
          keepExisting_(keepExisting) {}
    ~PosixBesideFile() override { Discard(); }

    int Write(const char* data, size_t size) override { return file_.Write(data, size); }

    int Close() override {
        if (state_ != State::Open) return 0;
        // An input's bytes are on the disk before its name moves to the new ones.
        int error = durable_ ? file_.Sync() : 0;
        if (const int closed = file_.Close(); error == 0) error = closed;
        state_ = State::Closed;
        if (error != 0) Discard();
        return error;
    }

    int Commit() override {
        if (state_ != State::Closed) return state_ == State::Committed ? 0 : EBADF;
        if (const int error = TakeName(temp_, target_, keepExisting_); error != 0) {
            Discard();
            return error;
        }
        state_ = State::Committed;
        ForgetTemporary(temp_);
        return 0;
    }

    void Discard() override {
        if (state_ == State::Committed || state_ == State::Discarded) return;
        file_.Close();
        ::unlink(temp_.c_str());
        state_ = State::Discarded;
        ForgetTemporary(temp_);
    }

  private:
    enum class State { Open, Closed, Committed, Discarded };
    PosixOutputFile file_;
    std::string temp_;
    std::string target_;
    bool durable_;
    bool keepExisting_;
    State state_ = State::Open;
};

// The process's file-creation mask, read without changing it (umask() would, for a moment,
// for every thread).
mode_t CreationMask() {
    static const mode_t mask = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
        }
        return static_cast<mode_t>(022);
    }();
    return mask;
}

class PosixFileSystem final : public IFileSystem {
  public:
    explicit PosixFileSystem(const WriteRules& rules) : rules_(rules) {}

    std::unique_ptr<IInputFile> OpenRead(const std::string& path, int& error) override {
        // Non-blocking, so that neither opening a pipe nor waiting for its data can hold up
        // a stop.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            error = errno;
            return nullptr;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
            error = S_ISDIR(st.st_mode) ? EISDIR : errno;
            ::close(fd);
            return nullptr;
        }
        const bool regular = S_ISREG(st.st_mode);
        if (regular) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        }
        error = 0;
        return std::make_unique<PosixInputFile>(fd, st, path);
    }

    std::unique_ptr<IOutputFile> OpenWrite(const std::string& path, int& error) override {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) {
            error = errno;
            return nullptr;
        }
        error = 0;
        return std::make_unique<PosixOutputFile>(fd);
    }

    std::unique_ptr<IOutputFile> OpenBeside(const std::string& path, bool durable,
                                            int& error) override {
        struct stat st {};
        const bool exists = ::stat(path.c_str(), &st) == 0;
        if (!exists && errno != ENOENT) {
            error = errno;
            return nullptr;
        }
        // A device, a pipe or a folder is opened as it stands (a folder then says EISDIR).
        if (exists && !S_ISREG(st.st_mode)) return OpenWrite(path, error);
        struct stat named {};
        if (rules_.noClobber && (exists || ::lstat(path.c_str(), &named) == 0)) {
            error = EEXIST;
            return nullptr;
        }
        // The new file goes beside the file the path leads to, so that a rename can replace it.
        std::string target = path;
        if (exists) {
            char* resolved = ::realpath(path.c_str(), nullptr);
            if (!resolved) {
                error = errno;
                return nullptr;
            }
            target = resolved;
            std::free(resolved);
        }
        const size_t slash = target.rfind('/');
        const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
        // At most 200 bytes of the name, so that the new file's name stays within the limit.
        const std::string name = target.substr(nameStart, 200);
        std::string temp = target.substr(0, nameStart) + "." + name + ".sortwell-XXXXXX";
        const int fd = MakeTemporary(temp, false);
        if (fd < 0) {
            error = errno;
            // A file this user may write, in a folder where nothing may be made: written in place.
            if (exists && (error == EACCES || error == EPERM)) return OpenInPlace(path, error);
            return nullptr;
        }
        if (exists) {
            // The file keeps the owner and permissions of the one it replaces, where it may (only
            // root gives a file away); set-id bits only with the owner.
            const bool owned = ::fchown(fd, st.st_uid, st.st_gid) == 0;
            ::fchmod(fd, st.st_mode & (owned ? 07777 : 0777));
        } else {
            ::fchmod(fd, 0666 & ~CreationMask());
        }
        error = 0;
        return std::make_unique<PosixBesideFile>(fd, std::move(temp), std::move(target), durable,
                                                 rules_.noClobber);
    }

    std::optional<FileIdentity> Identify(const std::string& path) override {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return std::nullopt;
        return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    }

    std::optional<uint64_t> RegularSize(const std::string& path) override {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
        return static_cast<uint64_t>(st.st_size);
    }

    std::optional<std::string> MakePrivateFolder(const std::string& parent, int& error) override {
        std::string templ = parent;
        if (templ.empty() || templ.back() != '/') templ += '/';
        templ += "sortwell-XXXXXX";
        if (MakeTemporary(templ, true) < 0) {
            error = errno;
            return std::nullopt;
        }
        error = 0;
        return templ;
    }

    void Remove(const std::string& path) override {
        ::remove(path.c_str());
        ForgetTemporary(path);
    }

  private:
    // An existing file emptied and written where it stands. The lock, held until the file is
    // closed, keeps a second job from writing it at the same time, which would leave lines of
    // both, or one job's file with the other's stale tail. It is taken before the file is
    // emptied, so that a job that finds it taken leaves the other's bytes alone.
    static std::unique_ptr<IOutputFile> OpenInPlace(const std::string& path, int& error) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            error = errno;
            return nullptr;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd, 0) != 0) {
            error = errno == EWOULDBLOCK ? kErrorInUse : errno;
            ::close(fd);
            return nullptr;
        }
        error = 0;
        return std::make_unique<PosixOutputFile>(fd);
    }

    const WriteRules rules_;
};

}  // namespace

std::shared_ptr<IFileSystem> PosixFileSystem() {
    static const auto* fs = new std::shared_ptr<IFileSystem>(
        std::make_shared<class PosixFileSystem>(WriteRules{}));  // as above
    return *fs;
}

std::shared_ptr<IFileSystem> PosixFileSystem(const WriteRules& rules) {
    return std::make_shared<class PosixFileSystem>(rules);
}

void RemoveTemporaryFilesNow() {
    std::lock_guard lock(temporaryMutex);
    temporariesClosed = true;
    for (const auto& [path, isFolder] : TemporaryPaths()) {
        if (!isFolder) {
            ::unlink(path.c_str());
            continue;
        }
        // The folders hold plain files only (runs). A file still open is freed at the exit.
        if (DIR* dir = ::opendir(path.c_str())) {
            while (const dirent* entry = ::readdir(dir)) {
                const std::string_view name = entry->d_name;
                if (name != "." && name != "..") ::unlinkat(::dirfd(dir), entry->d_name, 0);
            }
            ::closedir(dir);
        }
        ::rmdir(path.c_str());
    }
    TemporaryPaths().clear();
}

std::optional<FileBytes> ReadWholeFile(IFileSystem& fs, const std::string& path, int& error,
                                       const std::atomic<bool>& stop) {
    std::unique_ptr<IInputFile> file = fs.OpenRead(path, error);
    if (!file) return std::nullopt;
    const std::optional<uint64_t> size = file->RegularSize();
    FileBytes bytes(size ? static_cast<size_t>(*size) + 1 : size_t{1} << 16);
    for (;;) {
        if (bytes.size() == bytes.capacity()) bytes.Grow();
        const IoResult got =
            file->Read(bytes.data() + bytes.size(), bytes.capacity() - bytes.size(), stop);
        if (got.bytes == 0) break;  // end of file, a read error or a stop: the bytes end here
        bytes.SetSize(bytes.size() + got.bytes);
    }
    return bytes;
}

BufferedWriter::BufferedWriter(IOutputFile& file, size_t capacity)
    : file_(file), buffer_(std::make_unique_for_overwrite<char[]>(capacity)), capacity_(capacity) {}

char* BufferedWriter::Reserve(size_t size) {
    if (error_) return nullptr;
    if (used_ + size > capacity_ && !Flush()) return nullptr;
    if (size <= capacity_) return buffer_.get() + used_;
    // A line longer than the whole buffer is written on its own at the commit.
    large_ = std::make_unique_for_overwrite<char[]>(size);
    return large_.get();
}

void BufferedWriter::Commit(size_t size) {
    if (large_) {
        if (!error_) error_ = file_.Write(large_.get(), size);
        large_.reset();
    } else {
        used_ += size;
    }
}

void BufferedWriter::Append(std::string_view bytes) {
    if (error_) return;
    if (used_ + bytes.size() <= capacity_) {
        std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
        used_ += bytes.size();
        return;
    }
    if (!Flush()) return;
    if (bytes.size() >= capacity_ / 2) {
        // Large blocks go to the file directly, a buffer's size at a time.
        for (size_t done = 0; done < bytes.size() && error_ == 0; done += capacity_) {
            error_ = file_.Write(bytes.data() + done, std::min(capacity_, bytes.size() - done));
        }
        return;
    }
    std::memcpy(buffer_.get(), bytes.data(), bytes.size());
    used_ = bytes.size();
}

void BufferedWriter::AppendLine(std::string_view text) {
    char* room = Reserve(text.size() + 2);
    if (!room) return;
    if (!text.empty()) std::memcpy(room, text.data(), text.size());
    room[text.size()] = '\r';
    room[text.size() + 1] = '\n';
    Commit(text.size() + 2);
}

bool BufferedWriter::Flush() {
    if (!error_ && used_ > 0) error_ = file_.Write(buffer_.get(), used_);
    used_ = 0;
    return error_ == 0;
}

}  // namespace sortwell
