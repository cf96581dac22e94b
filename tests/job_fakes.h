// Test doubles for running whole jobs: a view that records what a job shows (through the same
// presenter as the front ends) and a file system in memory whose opens, reads, writes and
// closes can be made to fail or to pause.
#pragma once

#include <cerrno>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "io/file_io.h"
#include "job/job.h"
#include "job_texts.h"
#include "memory_input.h"

namespace sortwell::testing {

class RecordingView final : public front::IJobView {
  public:
    void SetStatusText(const std::string& text) override {
        std::function<void(const std::string&)> hook;
        {
            std::lock_guard lock(mutex_);
            statuses.push_back(text);
            events.push_back("status:" + text);
            hook = onStatus;
        }
        if (hook) hook(text);
    }
    void SetProgressPos(int position) override {
        std::lock_guard lock(mutex_);
        positions.push_back(position);
    }
    void ShowProgress(bool visible) override {
        std::lock_guard lock(mutex_);
        progressVisible = visible;
        events.push_back(visible ? "progress:shown" : "progress:hidden");
    }
    void ShowWarning(const std::string& text, const std::string& detail) override {
        std::lock_guard lock(mutex_);
        warnings.push_back(text);
        details.push_back(detail);
        events.push_back("warning:" + text);
    }
    void ShowSuccess(const std::string& text, const std::string& caption) override {
        std::lock_guard lock(mutex_);
        successes.push_back(caption + ":" + text);
        events.push_back("success:" + text);
    }
    void JobEnded(const JobSummary& summary) override {
        std::lock_guard lock(mutex_);
        ended.push_back(summary);
        events.push_back("ended");
    }

    // Forgets everything reported so far; the typed fields stay.
    void Reset() {
        std::lock_guard lock(mutex_);
        statuses.clear(), warnings.clear(), details.clear(), successes.clear(), events.clear();
        ended.clear();
        positions.clear();
        progressVisible = false;
    }

    // Called on the reporting thread after a status text was recorded; must not block.
    std::function<void(const std::string&)> onStatus;
    std::vector<std::string> statuses, warnings, details, successes, events;
    std::vector<JobSummary> ended;
    std::vector<int> positions;
    bool progressVisible = false;

  private:
    std::mutex mutex_;
};

// The four fields a job reads while it runs, as a user types them: each change reaches the
// running job at once.
class TypedFields {
  public:
    void SetSuffixText(std::string text) { Change(&LiveFields::suffixText, std::move(text)); }
    void SetIntervalText(std::string text) { Change(&LiveFields::intervalText, std::move(text)); }
    void SetTestAddress(std::string text) { Change(&LiveFields::testAddress, std::move(text)); }
    void SetMaxLinesText(std::string text) { Change(&LiveFields::maxLinesText, std::move(text)); }
    LiveSettings Parsed() const { return ParseLiveFields(fields); }

    LiveFields fields;
    JobController* controller = nullptr;  // the one whose job hears of changes

  private:
    void Change(std::string LiveFields::*field, std::string text) {
        fields.*field = std::move(text);
        if (controller) controller->UpdateLive(Parsed());
    }
};

class MemoryFileSystem final : public IFileSystem {
  public:
    std::unique_ptr<IInputFile> OpenRead(const std::string& path, int& error) override {
        if (onRead) onRead(path);
        std::lock_guard lock(mutex_);
        auto it = inputs.find(path);
        if (it == inputs.end()) {
            // Runs a job wrote to its temporary folder are read back.
            auto run = outputs.find(path);
            if (run != outputs.end() && InTempFolder(path)) {
                error = 0;
                return std::make_unique<MemoryInput>(run->second, readPiece);
            }
            error = ENOENT;
            return nullptr;
        }
        error = 0;
        return std::make_unique<MemoryInput>(it->second, readPiece);
    }

    std::unique_ptr<IOutputFile> OpenWrite(const std::string& path, int& error) override {
        std::lock_guard lock(mutex_);
        if (failOpen.contains(path)) {
            error = openError;
            return nullptr;
        }
        error = 0;
        outputs[path].clear();
        // Writing to an input's path overwrites the input, as on a disk.
        if (auto input = inputs.find(path); input != inputs.end()) input->second.clear();
        opened.push_back(path);
        return std::make_unique<File>(*this, path, false);
    }

    std::unique_ptr<IOutputFile> OpenBeside(const std::string& path, bool durable,
                                            int& error) override {
        std::lock_guard lock(mutex_);
        if (failOpen.contains(path)) {
            error = openError;
            return nullptr;
        }
        error = 0;
        opened.push_back(path);
        if (durable) replacements.push_back(path);
        return std::make_unique<File>(*this, path, true);
    }

    std::optional<FileIdentity> Identify(const std::string& path) override {
        std::lock_guard lock(mutex_);
        if (!inputs.contains(path) && !outputs.contains(path)) return std::nullopt;
        return FileIdentity{1, std::hash<std::string>{}(path)};
    }

    std::optional<uint64_t> RegularSize(const std::string& path) override {
        std::lock_guard lock(mutex_);
        auto it = inputs.find(path);
        if (it == inputs.end()) return std::nullopt;
        return it->second.size();
    }

    std::optional<std::string> MakePrivateFolder(const std::string& parent, int& error) override {
        std::lock_guard lock(mutex_);
        if (tempFolderError != 0) {
            error = tempFolderError;
            return std::nullopt;
        }
        error = 0;
        std::string folder = parent + "/sortwell-" + std::to_string(++foldersMade);
        folders_.insert(folder);
        made_.insert(folder);
        return folder;
    }

    void Remove(const std::string& path) override {
        std::lock_guard lock(mutex_);
        outputs.erase(path);
        folders_.erase(path);
    }

    // Temporary folders and the files in them that are still there.
    std::vector<std::string> TempLeft() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> left(folders_.begin(), folders_.end());
        for (const auto& [path, bytes] : outputs) {
            if (InTempFolder(path)) left.push_back(path);
        }
        return left;
    }

    // Cuts a file written so far to its first `size` bytes.
    void Truncate(const std::string& path, size_t size) {
        std::lock_guard lock(mutex_);
        outputs.at(path).resize(size);
    }
    std::string Output(const std::string& path) {
        std::lock_guard lock(mutex_);
        return outputs.at(path);
    }
    size_t OpenedCount() {
        std::lock_guard lock(mutex_);
        return opened.size();
    }
    bool HasOutput(const std::string& path) {
        std::lock_guard lock(mutex_);
        return outputs.contains(path);
    }

    std::map<std::string, std::string> inputs;
    std::set<std::string> failOpen;
    int openError = EACCES;
    bool failClose = false;
    size_t failWritesAfterBytes = SIZE_MAX;           // total bytes accepted before writes fail
    std::string failWritesPath;  // when set, only this file's writes count and fail, or close
    size_t readPiece = SIZE_MAX;                      // the most bytes one read gives
    std::function<void(const std::string&)> onRead;   // on the reading thread, before opening
    std::function<void(size_t writeNumber)> onWrite;  // on the writer thread, before a write
    std::function<void(const std::string& path)> onWriteTo;  // the same, with the file's path
    std::vector<std::string> opened;
    std::vector<std::string> replacements;  // inputs' paths opened to be replaced
    int tempFolderError = 0;  // making a temporary folder fails with it
    size_t foldersMade = 0;

  private:
    bool InTempFolder(const std::string& path) const {
        for (const std::string& folder : made_) {
            if (path.starts_with(folder + "/")) return true;
        }
        return false;
    }


    // A file written in place (a run), or (`replaces`) aside and put under its name by its
    // commit.
    class File final : public IOutputFile {
      public:
        File(MemoryFileSystem& fs, std::string path, bool replaces)
            : fs_(fs), path_(std::move(path)), replaces_(replaces) {}
        int Write(const char* data, size_t size) override {
            if (fs_.onWrite) fs_.onWrite(++fs_.writes_);
            if (fs_.onWriteTo) fs_.onWriteTo(path_);
            std::lock_guard lock(fs_.mutex_);
            if (fs_.failWritesPath.empty() || fs_.failWritesPath == path_) {
                if (fs_.written_ + size > fs_.failWritesAfterBytes) return ENOSPC;
                fs_.written_ += size;
            }
            if (replaces_) {
                aside_.append(data, size);
                return 0;
            }
            fs_.outputs[path_].append(data, size);
            if (auto input = fs_.inputs.find(path_); input != fs_.inputs.end())
                input->second.append(data, size);
            return 0;
        }
        int Close() override {
            if (fs_.failClose && (fs_.failWritesPath.empty() || fs_.failWritesPath == path_))
                return EIO;
            return 0;
        }
        int Commit() override {
            if (!replaces_) return 0;
            std::lock_guard lock(fs_.mutex_);
            fs_.outputs[path_] = aside_;
            if (auto input = fs_.inputs.find(path_); input != fs_.inputs.end())
                input->second = aside_;
            return 0;
        }
        void Discard() override {
            if (!replaces_) Close();
        }

      private:
        MemoryFileSystem& fs_;
        std::string path_;
        bool replaces_;
        std::string aside_;
    };

    std::mutex mutex_;
    std::set<std::string> folders_;  // temporary folders not removed yet
    std::set<std::string> made_;     // every temporary folder made
    std::map<std::string, std::string> outputs;
    size_t written_ = 0;
    size_t writes_ = 0;
};

// Settings for a job over `inputs` with the given check states, writing to /out/list.txt.
// The typed fields come from the test's TypedFields when the job starts.
inline JobSettings TestSettings(std::vector<std::string> inputs, const JobOptions& options,
                                std::shared_ptr<IFileSystem> fs) {
    JobForm form;
    form.inputFiles = std::move(inputs);
    form.outputPath = "/out/list.txt";
    form.options = options;
    form.fields = {"", "1", "", "1"};  // passes the start checks
    form.exclusionPath = "exclude.txt";
    SettingsResult built = BuildJobSettings(form);
    built.settings->fileSystem = std::move(fs);
    built.settings->randomSeed = 7;
    return std::move(*built.settings);
}

}  // namespace sortwell::testing
