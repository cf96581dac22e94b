#include "output/removed_writer.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

#include "disk/run_set.h"
#include "filters/address_form.h"
#include "filters/exclusion_stage.h"
#include "filters/suffix_filter.h"
#include "records/stoppable_sort.h"
#include "text/csv_fields.h"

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
    CopyInputFile(std::string_view memory, std::unique_ptr<IInputFile> rest)
        : memory_(memory), rest_(std::move(rest)) {}
    IoResult Read(char* data, size_t size, const std::atomic<bool>& stop) override {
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

}  // namespace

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
    if (restarts) {
        // The bytes up to `taken` are those kept already.
        if (at + size <= copy.taken) return;
        if (at < copy.taken) {
            data += copy.taken - at;
            size -= static_cast<size_t>(copy.taken - at);
        } else if (at > copy.taken) {
            return;  // never: a reading goes on from where it was
        }
    }
    copy.taken += size;
    if (copy.path.empty() && inMemory_ + size <= memoryShare_) {
        copy.memory.append(data, size);
        inMemory_ += size;
        return;
    }
    Spill(copy, data, size);
}

void InputCopies::Spill(Copy& copy, const char* data, size_t size) {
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
    if (error_ != 0) return nullptr;
    return std::make_unique<CopyInputFile>(copy.memory, std::move(rest));
}

namespace {

// Entries sorted in memory up to a budget, in sorted runs on disk beyond it.
class SpillSort {
  public:
    SpillSort(IFileSystem& fs, std::string parent, uint64_t budget, const std::atomic<bool>& stop,
              RunOrder order, std::optional<CodePage> fold)
        : fs_(fs),
          parent_(std::move(parent)),
          budget_(std::max<uint64_t>(budget, 4096)),
          stop_(stop),
          order_(order),
          fold_(fold) {}

    // `line`: for the address orders, the key up to its first comma. Throws RunFileFailure.
    void Add(uint64_t seq, uint64_t key, std::string line) {
        Held held{seq, key, std::move(line), 0, {}};
        const size_t comma = held.line.find(',');
        held.addressLength = comma == std::string::npos ? held.line.size() : comma;
        if (fold_)
            held.folded.assign(FoldCase(std::string_view(held.line).substr(0, held.addressLength),
                                        *fold_, scratch_));
        bytes_ += sizeof(Held) + held.line.size() + held.folded.size();
        held_.push_back(std::move(held));
        if (bytes_ > budget_) Spill();
    }

    // Calls `emit` for every entry in order; false when stopped.
    bool Each(const std::function<bool(const RunEntry&)>& emit) {
        if (runs_) {
            if (!held_.empty()) Spill();
            if (stop_.load()) return false;
            uint64_t removed = 0;
            return runs_->Merge(order_, false, emit, removed);
        }
        if (!Sort()) return false;
        uint64_t n = 0;
        for (const Held& held : held_) {
            if ((++n & 0x3FF) == 0 && stop_.load(std::memory_order_relaxed)) return false;
            if (!emit(View(held))) return false;
        }
        return !stop_.load();
    }

  private:
    struct Held {
        uint64_t seq;
        uint64_t key;
        std::string line;
        size_t addressLength;
        std::string folded;
    };

    RunEntry View(const Held& held) const {
        RunEntry entry;
        entry.seq = held.seq;
        entry.key = held.key;
        entry.line = held.line;
        entry.addressLength = held.addressLength;
        entry.matchKey = fold_ ? std::string_view(held.folded) : entry.Address();
        return entry;
    }

    bool Sort() {
        return StoppableSort(
            held_.begin(), held_.end(),
            [&](const Held& a, const Held& b) { return RunEntryLess(order_, View(a), View(b)); },
            stop_);
    }

    void Spill() {
        if (!runs_) runs_ = std::make_unique<RunSet>(fs_, parent_, budget_, stop_, fold_);
        if (Sort()) {
            RunWriter& writer = runs_->BeginRun();
            for (const Held& held : held_) writer.Add(held.seq, held.key, false, held.line);
            runs_->EndRun();
        }
        held_.clear();
        bytes_ = 0;
    }

    IFileSystem& fs_;
    const std::string parent_;
    const uint64_t budget_;
    const std::atomic<bool>& stop_;
    const RunOrder order_;
    const std::optional<CodePage> fold_;
    std::vector<Held> held_;
    uint64_t bytes_ = 0;
    std::string scratch_;
    std::unique_ptr<RunSet> runs_;
};

// Where the first record of an address was read: the input in the high bits, the line below.
constexpr int kLineBits = 40;
constexpr uint64_t kLineMask = (uint64_t{1} << kLineBits) - 1;

// Why a record was left out; one more reason is one more entry here and where it is decided.
enum class Reason { Suffix, Invalid, Repeat, Excluded };

}  // namespace

RemovedRecordsResult WriteRemovedRecords(IFileSystem& files, InputCopies& copies,
                                         const RemovedRecordsJob& job, const std::string& path,
                                         const std::atomic<bool>& stop) {
    RemovedRecordsResult result;
    if ((result.error = copies.Error()) != 0) return result;
    int error = 0;
    std::unique_ptr<IOutputFile> out = files.OpenBeside(path, false, error);
    if (!out) {
        result.error = error;
        return result;
    }
    const RecordFormat& format = job.format;
    const char delimiter = format.delimiter;
    // Without a layout the records are named by their address.
    const Layout layout = job.layout == Layout::None ? Layout::Address : job.layout;
    const std::optional<SuffixMatcher> suffix =
        job.suffix.empty() ? std::nullopt
                           : std::optional<SuffixMatcher>(SuffixMatcher(job.suffix, job.codePage));
    const std::optional<CodePage> fold =
        job.ignoreCase ? std::optional<CodePage>(job.codePage) : std::nullopt;
    // The sorts and the exclusion list share the budget; the job's memory is free by now.
    const uint64_t share = job.memoryBudget / 4;
    std::shared_ptr<IFileSystem> disk = PosixFileSystem();

    auto removedLine = [&](std::string_view record, Reason reason, std::string_view repeatOf) {
        std::string why;
        switch (reason) {
            case Reason::Suffix:
                why = "suffix";
                break;
            case Reason::Invalid:
                why = "invalid";
                break;
            case Reason::Repeat:
                why = "repeat:" + std::string(repeatOf);
                break;
            case Reason::Excluded:
                why = "excluded";
                break;
        }
        std::string line(record);
        line += delimiter;
        if (format.csv) {
            AppendCsvField(line, why, delimiter);
        } else {
            line += why;
        }
        return line;
    };

    bool finished = false;
    try {
        std::unique_ptr<ExclusionStage> exclusions;
        std::shared_ptr<const ExclusionList> list;
        std::unique_ptr<ExclusionCursor> cursor;
        if (!job.exclusionPath.empty()) {
            exclusions = std::make_unique<ExclusionStage>(*job.exclusionFiles, job.tempParent,
                                                          share, kCopyBuffer, stop, fold);
            if (!exclusions->Load(job.exclusionPath)) {
                if (const auto& failure = exclusions->LoadFailure()) result.error = failure->error;
                throw RunFileFailure{};
            }
            if (exclusions->OnDisk()) {
                cursor = exclusions->OpenCursor();
            } else {
                list = exclusions->List();
            }
        }
        auto excluded = [&](std::string_view key) {
            if (cursor) return cursor->Contains(key);
            return list != nullptr && list->Contains(key);
        };

        // By address, the records that the suffix left; in reading order, the removed ones.
        SpillSort byAddress(*disk, job.tempParent, share, stop, RunOrder::Folded, fold);
        SpillSort byReading(*disk, job.tempParent, share, stop, RunOrder::Reading, std::nullopt);
        std::optional<std::string> header;
        uint64_t seq = 0;
        for (size_t f = 0; f < job.inputs.size() && !stop.load(); ++f) {
            std::unique_ptr<IInputFile> file = copies.Open(f);
            if (!file) {
                if ((result.error = copies.Error()) != 0) throw RunFileFailure{};
                continue;  // the job reported it and went on without it
            }
            RecordSource source(*file, format, layout, RecordSource::Role::Input);
            RecordSource::Item item;
            while (source.Next(item, stop)) {
                if (item.header) {
                    if (!header) header.emplace(item.out);
                    continue;
                }
                // The suffix and the form are looked at in the key as read, as the job does.
                if (suffix && suffix->Matches(item.key)) {
                    ++result.suffix;
                    byReading.Add(seq++, 0, removedLine(item.out, Reason::Suffix, {}));
                    continue;
                }
                if (job.dropInvalid && !IsPlausibleMailbox(item.key, job.codePage)) {
                    ++result.invalid;
                    byReading.Add(seq++, 0, removedLine(item.out, Reason::Invalid, {}));
                    continue;
                }
                std::string key = JobKey(item.key, format);
                key += ',';
                key.append(item.out);
                byAddress.Add(seq++, (uint64_t{f} << kLineBits) | (item.line & kLineMask),
                              std::move(key));
            }
        }
        // The first record of each address is kept or excluded; the others repeat it.
        std::string first;
        uint64_t firstAt = 0;
        bool any = false;
        const bool sorted = !stop.load() && byAddress.Each([&](const RunEntry& entry) {
            const std::string_view record = entry.line.substr(entry.addressLength + 1);
            if (job.removeDuplicates && any && entry.matchKey == first) {
                ++result.repeats;
                const std::string at = job.inputs[firstAt >> kLineBits] + ":" +
                                       std::to_string(firstAt & kLineMask);
                byReading.Add(entry.seq, 0, removedLine(record, Reason::Repeat, at));
                return true;
            }
            any = true;
            first.assign(entry.matchKey);
            firstAt = entry.key;
            if (excluded(entry.matchKey)) {
                ++result.excluded;
                byReading.Add(entry.seq, 0, removedLine(record, Reason::Excluded, {}));
            }
            return true;
        });
        if (sorted) {
            BufferedWriter writer(*out);
            if (header) {
                std::string line(*header);
                line += delimiter;
                line += "reason";
                writer.AppendLine(line);
            }
            const bool written = byReading.Each([&](const RunEntry& entry) {
                writer.AppendLine(entry.line);
                return writer.ok();
            });
            if (!writer.Flush()) {
                result.error = writer.error();
            } else {
                finished = written;
            }
        }
    } catch (const RunFileFailure& failure) {
        if (result.error == 0) result.error = failure.error;
    }
    if (!finished || stop.load()) {
        out->Discard();
        return result;
    }
    if ((result.error = out->Close()) != 0 || (result.error = out->Commit()) != 0) return result;
    result.written = true;
    return result;
}

}  // namespace sortwell
