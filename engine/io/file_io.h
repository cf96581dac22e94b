// File access behind an interface, so that tests can make any open, read, write or close fail.
// Every failure carries the system's error number, so that messages can say why.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace sortwell {

// A whole file's bytes, owned (the exclusion list keeps one).
class FileBytes {
  public:
    FileBytes() = default;
    explicit FileBytes(size_t capacity);
    FileBytes(FileBytes&& other) noexcept { *this = std::move(other); }
    FileBytes& operator=(FileBytes&& other) noexcept;
    ~FileBytes();
    static FileBytes FromString(std::string_view text);

    std::string_view View() const { return {bytes_, size_}; }
    char* data() { return bytes_; }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    void SetSize(size_t size) { size_ = size; }
    // Doubles the capacity, keeping the bytes.
    void Grow();

  private:
    char* bytes_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// The outcome of one read or write: bytes moved, or the error number (0: none).
struct IoResult {
    size_t bytes = 0;
    int error = 0;
};

class IInputFile {
  public:
    virtual ~IInputFile() = default;
    // Reads up to `size` bytes; 0 bytes and no error at the end of the file. A device or pipe
    // that keeps the reader waiting gives up with 0 bytes once `stop` is raised.
    virtual IoResult Read(char* data, size_t size, const std::atomic<bool>& stop) = 0;
    // The file's size when it is a regular file, for progress and for reserving memory.
    virtual std::optional<uint64_t> RegularSize() const = 0;
    // Whether a regular file was changed since it was opened: its size or modification time
    // differ, or its name now leads to another file.
    virtual bool ChangedSinceOpen() const { return false; }
    // The bytes of the file as stored that the reads so far took, when they differ from the
    // bytes the reads gave (a compressed file, a file read in another form); progress goes by
    // these, as the file's size counts them. nullopt: the bytes given.
    virtual std::optional<uint64_t> StoredBytesRead() const { return std::nullopt; }
    // A file read in another form whose text a byte 0x1A ended before its last byte: the line
    // of the file the byte stands on (from 1) and the bytes after it. Known once the reads end.
    struct TextCut {
        uint64_t line = 0;
        uint64_t bytesLeft = 0;
    };
    virtual std::optional<TextCut> CutShort() const { return std::nullopt; }
    // Lines at the file's start that the reads do not give (a header line taken off).
    virtual uint64_t LinesTaken() const { return 0; }
};

// Reads `file` on, up to `limit` bytes or its end, dropping the bytes; returns how many there
// were, and adds the LFs among them to `lineEnds` when given. Ends early on a stop.
uint64_t DrainFile(IInputFile& file, const std::atomic<bool>& stop, uint64_t limit = UINT64_MAX,
                   uint64_t* lineEnds = nullptr);

// The error number of an input whose bytes changed while it was read, in the place of the
// system's numbers; ErrorText gives "file changed while read".
inline constexpr int kErrorChangedWhileRead = 1 << 20;
// A file written in place that another job is writing now; ErrorText gives its reason.
inline constexpr int kErrorInUse = kErrorChangedWhileRead + 16;
// A file system that can neither rename without replacing nor make a hard link, so that a file
// could take its name only by replacing whatever appeared there meanwhile.
inline constexpr int kErrorCannotKeepExisting = kErrorChangedWhileRead + 17;

class IOutputFile {
  public:
    virtual ~IOutputFile() = default;
    // Writes all bytes or reports why not.
    virtual int Write(const char* data, size_t size) = 0;
    // Closes the file; the error number when anything written could not be stored.
    virtual int Close() = 0;
    // A file written beside its name takes that name, once closed; the error number when it
    // cannot (the new file is then gone). A file written in place has nothing to do.
    virtual int Commit() { return 0; }
    // Ends the file after a failure. A file written beside its name that has not taken it is
    // dropped, and whatever stood under the name stays as it was; a file written in place
    // keeps its bytes.
    virtual void Discard() { Close(); }
};

// Which file a path names: equal identities are the same file, whatever the path.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

class IFileSystem {
  public:
    virtual ~IFileSystem() = default;
    // Opens a file for reading; null with `error` set when it cannot be opened (a folder
    // cannot: EISDIR).
    virtual std::unique_ptr<IInputFile> OpenRead(const std::string& path, int& error) = 0;
    // Creates or empties a file for writing in place; null with `error` set when it cannot.
    virtual std::unique_ptr<IOutputFile> OpenWrite(const std::string& path, int& error) = 0;
    // Writes a new file beside `path` (symbolic links followed) that appears under that name
    // whole, only at its commit; until then an existing file stays as it was, and a discard
    // leaves nothing behind. `durable`: the bytes reach the disk before the name moves (a file
    // that replaces one of the job's inputs). A path that is not a regular file (a device, a
    // pipe) is opened for writing as it stands. An existing file in a folder where nothing may
    // be made is written in place, locked against every other job that writes it so (one that
    // finds it locked gets kErrorInUse). Null with `error` set when the new file cannot be
    // made.
    virtual std::unique_ptr<IOutputFile> OpenBeside(const std::string& path, bool durable,
                                                    int& error) = 0;
    // The identity of an existing file (symbolic links followed); nullopt when there is none.
    virtual std::optional<FileIdentity> Identify(const std::string& path) = 0;
    // The size of a regular file; nullopt for anything else or when there is none.
    virtual std::optional<uint64_t> RegularSize(const std::string& path) = 0;
    // Makes a new folder that only this user may enter, inside `parent`; its path, or nullopt
    // with `error` set.
    virtual std::optional<std::string> MakePrivateFolder(const std::string& parent,
                                                         int& error) = 0;
    // Removes a file, or an empty folder; quietly does nothing when there is none.
    virtual void Remove(const std::string& path) = 0;
};

// A file system over another: every call goes to the one below, but for those a layer (gzip
// undone, a record format, a copy kept) changes.
class FileSystemLayer : public IFileSystem {
  public:
    explicit FileSystemLayer(std::shared_ptr<IFileSystem> below) : below_(std::move(below)) {}
    std::unique_ptr<IInputFile> OpenRead(const std::string& path, int& error) override {
        return below_->OpenRead(path, error);
    }
    std::unique_ptr<IOutputFile> OpenWrite(const std::string& path, int& error) override {
        return below_->OpenWrite(path, error);
    }
    std::unique_ptr<IOutputFile> OpenBeside(const std::string& path, bool durable,
                                            int& error) override {
        return below_->OpenBeside(path, durable, error);
    }
    std::optional<FileIdentity> Identify(const std::string& path) override {
        return below_->Identify(path);
    }
    std::optional<uint64_t> RegularSize(const std::string& path) override {
        return below_->RegularSize(path);
    }
    std::optional<std::string> MakePrivateFolder(const std::string& parent, int& error) override {
        return below_->MakePrivateFolder(parent, error);
    }
    void Remove(const std::string& path) override { below_->Remove(path); }

  protected:
    IFileSystem& Below() { return *below_; }

  private:
    std::shared_ptr<IFileSystem> below_;
};

// How the real file system gives the files it writes their names.
struct WriteRules {
    // A file takes its name only while nothing stands under it, at the very moment of the
    // rename (a symbolic link that leads nowhere counts as standing there); otherwise the new
    // file is dropped with EEXIST. Pipes and devices are written as they stand.
    bool noClobber = false;
};

// The real file system: one shared, with the default rules, or one of its own.
std::shared_ptr<IFileSystem> PosixFileSystem();
std::shared_ptr<IFileSystem> PosixFileSystem(const WriteRules& rules);

// Removes the private folders (with their files) and the replacing files that the real file
// system made and that are still there: for a process that must end at once, while its jobs
// may still be writing. From then on the real file system makes no such file or folder
// (ECANCELED): a thread that has not seen the stop yet leaves nothing behind the process.
void RemoveTemporaryFilesNow();

// Reads a whole file into memory; nullopt with `error` set when it cannot be opened. A read
// error ends the bytes early, like an end of file.
std::optional<FileBytes> ReadWholeFile(IFileSystem& fs, const std::string& path, int& error,
                                       const std::atomic<bool>& stop);

// The system's text for an error number ("No such file or directory").
std::string ErrorText(int error);

// Collects whole lines and hands them to a file in large blocks. A failure is sticky and
// keeps its error number.
class BufferedWriter {
  public:
    explicit BufferedWriter(IOutputFile& file, size_t capacity = size_t{1} << 20);
    BufferedWriter(const BufferedWriter&) = delete;
    BufferedWriter& operator=(const BufferedWriter&) = delete;

    // Room for `size` more bytes at the end of the buffer, flushing first when needed.
    // Returns null after a failure. The caller fills the room and calls Commit.
    char* Reserve(size_t size);
    void Commit(size_t size);

    // Appends bytes as they stand; large blocks go to the file directly.
    void Append(std::string_view bytes);
    void AppendLine(std::string_view text);  // the text and CR LF
    bool Flush();
    bool ok() const { return error_ == 0; }
    int error() const { return error_; }
    // Bytes that can be appended before the buffer goes to the file.
    size_t Room() const { return capacity_ - used_; }

  private:
    IOutputFile& file_;
    std::unique_ptr<char[]> buffer_;
    size_t capacity_;
    size_t used_ = 0;
    std::unique_ptr<char[]> large_;  // room for a line longer than the buffer
    int error_ = 0;
};

}  // namespace sortwell
