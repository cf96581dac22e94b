// File access behind an interface, so that tests can make any open, read, write or close fail.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace sortwell {

// A whole file's bytes, owned.
class FileBytes {
  public:
    FileBytes() = default;
    explicit FileBytes(size_t capacity);
    FileBytes(FileBytes&& other) noexcept { *this = std::move(other); }
    FileBytes& operator=(FileBytes&& other) noexcept;
    ~FileBytes();
    static FileBytes FromString(std::string_view text);
    // Maps `size` bytes of an open regular file read-only; empty on failure.
    static std::optional<FileBytes> Map(int fd, size_t size);

    std::string_view View() const { return {bytes_, size_}; }
    char* data() { return bytes_; }
    size_t capacity() const { return capacity_; }
    void SetSize(size_t size) { size_ = size; }
    // Doubles the capacity, keeping the bytes.
    void Grow();

  private:
    char* bytes_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    bool mapped_ = false;
};

class IOutputFile {
  public:
    virtual ~IOutputFile() = default;
    // Writes all bytes or reports failure.
    virtual bool Write(const char* data, size_t size) = 0;
    // Closes the file; false when anything written could not be stored.
    virtual bool Close() = 0;
};

class IFileSystem {
  public:
    virtual ~IFileSystem() = default;
    // Reads a whole file. nullopt when it cannot be opened (a folder cannot); a read error
    // ends the bytes early, like an end of file. `access` says how the bytes will be used:
    // read once front to back, or visited all over (then they go to huge pages). A pipe that
    // keeps its reader waiting is given up, with what came so far, once `stop` is raised.
    enum class Access { Sequential, Random };
    virtual std::optional<FileBytes> ReadAll(const std::string& path, Access access,
                                             const std::atomic<bool>& stop) = 0;
    // Creates or empties a file for writing; null when it cannot be opened.
    virtual std::unique_ptr<IOutputFile> OpenWrite(const std::string& path) = 0;
};

// The real file system.
std::shared_ptr<IFileSystem> PosixFileSystem();

// Collects whole lines and hands them to a file in large blocks. A failure is sticky.
class BufferedWriter {
  public:
    explicit BufferedWriter(IOutputFile& file, size_t capacity = size_t{1} << 20);
    ~BufferedWriter() = default;
    BufferedWriter(const BufferedWriter&) = delete;
    BufferedWriter& operator=(const BufferedWriter&) = delete;

    // Room for `size` more bytes at the end of the buffer, flushing first when needed.
    // Returns null after a failure. The caller fills the room and calls Commit.
    char* Reserve(size_t size);
    void Commit(size_t size);

    void AppendLine(std::string_view text);
    bool Flush();
    bool ok() const { return ok_; }

  private:
    IOutputFile& file_;
    std::unique_ptr<char[]> buffer_;
    size_t capacity_;
    size_t used_ = 0;
    std::unique_ptr<char[]> large_;  // room for a line longer than the buffer
    bool ok_ = true;
};

}  // namespace sortwell
