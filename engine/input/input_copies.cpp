/*
 * Keeps the bytes a job reads from its inputs and plays them back later under the same names.
 * Opening through the tee picks a slot with Begin, each read hands its bytes to Add, and an end or
 * a failure closes the slot with End. Bytes stay in memory while the share common to all slots
 * lasts, then go to one disk file per slot. Replay needs the reading to be over, because Open
 * closes the slot's writer. One mutex guards the slots and the first error met.
 */
#include "input/input_copies.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace sortwell {

struct InputCopies::Copy {
    bool opened = false;
    bool ended = false;  // read to its end (or to a failure): a later opening is another input's
    uint64_t taken = 0;  // bytes kept, from the file's start
    std::string memory;  // the first bytes
    std::string path;    // the rest, on disk; empty while there is none
    std::unique_ptr<IOutputFile> file;
    std::unique_ptr<BufferedWriter> writer;
};

namespace {

constexpr size_t kCopyBuffer = size_t{64} << 10;

// An input as the job reads it, each byte it takes kept as well.
class TeeInputFile final : public IInputFile {
  public:
    TeeInputFile(std::unique_ptr<IInputFile> inner, InputCopies& copies, size_t index)
        : inner_(std::move(inner)),
          copies_(copies),
          index_(index),
          restarts_(inner_->RegularSize().has_value()) {}

    IoResult Read(char* data, size_t size, const std::atomic<bool>& stop) override {
        const IoResult got = inner_->Read(data, size, stop);
        // Bytes that arrive together with an error are kept before the slot is closed, since Add
        // ignores an ended slot.
        if (got.bytes != 0) copies_.Add(index_, at_, restarts_, data, got.bytes);
        at_ += got.bytes;
        // A pipe that gives up on a stop has not ended; the job ends without its copy.
        if (got.error != 0 || (got.bytes == 0 && size != 0 && !stop.load())) copies_.End(index_);
        return got;
    }
    std::optional<uint64_t> RegularSize() const override { return inner_->RegularSize(); }
    bool ChangedSinceOpen() const override { return inner_->ChangedSinceOpen(); }
    std::optional<uint64_t> StoredBytesRead() const override { return inner_->StoredBytesRead(); }
    std::optional<TextCut> CutShort() const override { return inner_->CutShort(); }
    uint64_t LinesTaken() const override { return inner_->LinesTaken(); }

  private:
    std::unique_ptr<IInputFile> inner_;
    InputCopies& copies_;
    const size_t index_;
    const bool restarts_;  // a new opening reads it from its start again
    uint64_t at_ = 0;
};

class TeeFileSystem final : public FileSystemLayer {
  public:
    TeeFileSystem(std::shared_ptr<IFileSystem> files, InputCopies& copies)
        : FileSystemLayer(std::move(files)), copies_(copies) {}

    std::unique_ptr<IInputFile> OpenRead(const std::string& path, int& error) override {
        std::unique_ptr<IInputFile> file = Below().OpenRead(path, error);
        // Begin is told of failed openings too, so that the slot of an input that cannot be opened
        // is used up. A path that is not an input gets the plain file.
        const std::optional<size_t> index = copies_.Begin(path, file != nullptr);
        if (!file || !index) return file;
        return std::make_unique<TeeInputFile>(std::move(file), copies_, *index);
    }

  private:
    InputCopies& copies_;
};

// A copy read back: its bytes in memory, then those on disk.
class CopyInputFile final : public IInputFile {
  public:
    // Holds only a view of the part in memory, so the InputCopies must outlive this reader.
    CopyInputFile(std::string_view memory, std::unique_ptr<IInputFile> rest)
        : memory_(memory), rest_(std::move(rest)) {}
    IoResult Read(char* data, size_t size, const std::atomic<bool>& stop) override {
        // One read does not span both parts: with 10 bytes left in memory and 16 asked for, it
        // returns 10, and the next read starts on the disk part.
        if (at_ < memory_.size()) {
            const size_t n = std::min(size, memory_.size() - at_);
            std::memcpy(data, memory_.data() + at_, n);
            at_ += n;
            return {n, 0};
        }
        return rest_ ? rest_->Read(data, size, stop) : IoResult{0, 0};
    }
    std::optional<uint64_t> RegularSize() const override { return std::nullopt; }

  private:
    std::string_view memory_;
    size_t at_ = 0;
    std::unique_ptr<IInputFile> rest_;
};

// The copies, opened by the names the job read them under.
class ReplayFileSystem final : public FileSystemLayer {
  public:
    ReplayFileSystem(InputCopies& copies, std::vector<std::string> names)
        : FileSystemLayer(PosixFileSystem()), copies_(copies), names_(std::move(names)) {}

    std::unique_ptr<IInputFile> OpenRead(const std::string& path, int& error) override {
        const auto name = std::find(names_.begin(), names_.end(), path);
        std::unique_ptr<IInputFile> file;
        if (name != names_.end()) file = copies_.Open(static_cast<size_t>(name - names_.begin()));
        if (!file) error = copies_.Error() != 0 ? copies_.Error() : ENOENT;
        return file;
    }

  private:
    InputCopies& copies_;
    const std::vector<std::string> names_;
};

}  // namespace

std::shared_ptr<IFileSystem> InputCopies::Replay() {
    return std::make_shared<ReplayFileSystem>(*this, inputs_);
}

InputCopies::InputCopies(std::vector<std::string> inputs, uint64_t memoryShare,
                         std::string tempParent)
    : inputs_(std::move(inputs)),
      memoryShare_(memoryShare),
      tempParent_(std::move(tempParent)),
      disk_(PosixFileSystem()) {
    for (size_t i = 0; i < inputs_.size(); ++i) copies_.push_back(std::make_unique<Copy>());
}

InputCopies::~InputCopies() {
    for (const auto& copy : copies_) {
        // The writer goes before the file it writes to, and the files go before the folder that
        // holds them.
        copy->writer.reset();
        copy->file.reset();
        if (!copy->path.empty()) disk_->Remove(copy->path);
    }
    if (!folder_.empty()) disk_->Remove(folder_);
}

std::shared_ptr<IFileSystem> InputCopies::Tee(std::shared_ptr<IFileSystem> files) {
    return std::make_shared<TeeFileSystem>(std::move(files), *this);
}

int InputCopies::Error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

std::optional<size_t> InputCopies::Begin(const std::string& path, bool opened) {
    std::lock_guard lock(mutex_);
    // An input named twice is read twice: each reading to its end fills the next copy.
    for (size_t i = 0; i < inputs_.size(); ++i) {
        Copy& copy = *copies_[i];
        // With inputs a, b, a, openings of a use slot 0 until it has ended, then slot 2.
        if (inputs_[i] != path || copy.ended) continue;
        if (!opened) {
            // The job goes on without it; the same name further on is tried again.
            if (!copy.opened) copy.ended = true;
            return std::nullopt;
        }
        copy.opened = true;
        return i;
    }
    return std::nullopt;
}

void InputCopies::Add(size_t index, uint64_t at, bool restarts, const char* data, size_t size) {
    std::lock_guard lock(mutex_);
    Copy& copy = *copies_[index];
    if (copy.ended) return;
    // Only inputs with a regular size are checked against what is kept. For the others a new
    // opening counts from 0 again although its bytes are new, so all of them are appended.
    if (restarts) {
        // The bytes up to `taken` are those kept already.
        if (at + size <= copy.taken) return;
        // With 100 bytes kept, 50 bytes read at 80 lose their first 20 and add 30, so `taken`
        // becomes 130.
        if (at < copy.taken) {
            data += copy.taken - at;
            size -= static_cast<size_t>(copy.taken - at);
        } else if (at > copy.taken) {
            return;  // never: a reading goes on from where it was
        }
    }
    copy.taken += size;
    // Once a copy has a path, its later bytes go to disk even if they would fit in memory, or they
    // would come before older ones when read back. With a share of 100 and 90 in use, a piece of
    // 20 is spilled whole.
    if (copy.path.empty() && inMemory_ + size <= memoryShare_) {
        copy.memory.append(data, size);
        inMemory_ += size;
        return;
    }
    Spill(copy, data, size);
}

// Runs under the lock that Add holds, so it uses error_ directly; calling Error would lock the
// same mutex again.
void InputCopies::Spill(Copy& copy, const char* data, size_t size) {
    // After a failed OpenWrite the path is set but the writer is null; leaving here keeps later
    // pieces from reaching it.
    if (error_ != 0) return;
    if (copy.path.empty()) {
        if (folder_.empty()) {
            int error = 0;
            std::optional<std::string> folder = disk_->MakePrivateFolder(tempParent_, error);
            if (!folder) {
                error_ = error;
                return;
            }
            folder_ = *folder;
        }
        for (size_t i = 0; i < copies_.size(); ++i) {
            if (copies_[i].get() == &copy) copy.path = folder_ + "/input" + std::to_string(i);
        }
        int error = 0;
        copy.file = disk_->OpenWrite(copy.path, error);
        if (!copy.file) {
            error_ = error;
            return;
        }
        copy.writer = std::make_unique<BufferedWriter>(*copy.file, kCopyBuffer);
    }
    copy.writer->Append(std::string_view(data, size));
    if (!copy.writer->ok()) error_ = copy.writer->error();
}

void InputCopies::End(size_t index) {
    std::lock_guard lock(mutex_);
    copies_[index]->ended = true;
}

std::unique_ptr<IInputFile> InputCopies::Open(size_t index) {
    std::lock_guard lock(mutex_);
    Copy& copy = *copies_[index];
    if (!copy.opened) return nullptr;
    std::unique_ptr<IInputFile> rest;
    // Buffered bytes must reach the file before it is closed and opened for reading. A second Open
    // finds no writer and just opens the file again.
    if (copy.writer) {
        if (!copy.writer->Flush() && error_ == 0) error_ = copy.writer->error();
        copy.writer.reset();
        if (const int error = copy.file->Close(); error != 0 && error_ == 0) error_ = error;
        copy.file.reset();
    }
    if (!copy.path.empty() && error_ == 0) {
        int error = 0;
        rest = disk_->OpenRead(copy.path, error);
        if (!rest) error_ = error;
    }
    // One failure refuses every copy, even one held wholly in memory.
    if (error_ != 0) return nullptr;
    return std::make_unique<CopyInputFile>(copy.memory, std::move(rest));
}

}  // namespace sortwell
