/*
 * Wraps another file system so that the path "-" reaches the process's own streams. Calls that
 * read or describe an input turn "-" into a device path and let the wrapped system handle it.
 * Calls that open an output answer "-" with a new object that writes straight to the descriptor,
 * without a buffer. Such objects hold no state, so two of them add to the same stream in the order
 * of their writes.
 */
#include "standard_streams.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "command_line.h"

namespace sortwell::cli {

namespace {

// Standard input as the system names it: opened anew, so that a job may read it like any
// file (a pipe's bytes are still read once only).
constexpr const char kStdinPath[] = "/dev/stdin";

class StandardOutput final : public IOutputFile {
  public:
    int Write(const char* data, size_t size) override {
        while (size > 0) {
            const ssize_t n = ::write(STDOUT_FILENO, data, size);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN) {  // a descriptor left non-blocking by whoever made it
                    // Waiting without a time limit keeps the retry from spinning; if a signal cuts
                    // the wait short, the next write finds out again.
                    pollfd ready{STDOUT_FILENO, POLLOUT, 0};
                    ::poll(&ready, 1, -1);
                    continue;
                }
                return errno;
            }
            // A write may take only part of the data: when 4 of 10 bytes went out, the next round
            // starts at byte 4 with 6 left.
            data += n;
            size -= static_cast<size_t>(n);
        }
        return 0;
    }
    // Standard output stays open for the rest of the process.
    int Close() override { return 0; }
};

class StandardStreams final : public IFileSystem {
  public:
    explicit StandardStreams(std::shared_ptr<IFileSystem> files) : files_(std::move(files)) {}

    std::unique_ptr<IInputFile> OpenRead(const std::string& path, int& error) override {
        return files_->OpenRead(Input(path), error);
    }
    std::unique_ptr<IOutputFile> OpenWrite(const std::string& path, int& error) override {
        if (path != kStandardStream) return files_->OpenWrite(path, error);
        error = 0;
        return std::make_unique<StandardOutput>();
    }
    std::unique_ptr<IOutputFile> OpenBeside(const std::string& path, bool durable,
                                            int& error) override {
        // For "-" `durable` goes unused: the bytes go straight to the stream.
        if (path != kStandardStream) return files_->OpenBeside(path, durable, error);
        error = 0;
        return std::make_unique<StandardOutput>();
    }
    std::optional<FileIdentity> Identify(const std::string& path) override {
        // Mapped as in OpenRead, so the identity is that of the file that reading "-" would open.
        return files_->Identify(Input(path));
    }
    std::optional<uint64_t> RegularSize(const std::string& path) override {
        return files_->RegularSize(Input(path));
    }
    std::optional<std::string> MakePrivateFolder(const std::string& parent, int& error) override {
        return files_->MakePrivateFolder(parent, error);
    }
    void Remove(const std::string& path) override { files_->Remove(path); }

  private:
    static std::string Input(const std::string& path) {
        return path == kStandardStream ? kStdinPath : path;
    }
    std::shared_ptr<IFileSystem> files_;
};

}  // namespace

std::shared_ptr<IFileSystem> WithStandardStreams(std::shared_ptr<IFileSystem> files) {
    return std::make_shared<StandardStreams>(std::move(files));
}

}  // namespace sortwell::cli
