// Test doubles for running whole jobs: a host that records what it is told and a file system
// in memory whose opens, reads, writes and closes can be made to fail or to pause.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "file_io.h"
#include "job_host.h"

namespace sortwell::testing {

class RecordingHost final : public IJobHost {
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
    void SetProgressRange(int lower, int upper) override {
        Log("range:" + std::to_string(lower) + "-" + std::to_string(upper));
    }
    void SetProgressStep(int step) override { Log("step:" + std::to_string(step)); }
    void SetProgressPos(int position) override {
        std::lock_guard lock(mutex_);
        positions.push_back(position);
    }
    void ShowProgress(bool visible) override {
        std::lock_guard lock(mutex_);
        progressVisible = visible;
        events.push_back(visible ? "progress:shown" : "progress:hidden");
    }
    void ShowWarning(const std::string& text) override {
        std::lock_guard lock(mutex_);
        warnings.push_back(text);
        events.push_back("warning:" + text);
    }
    void ShowSuccess(const std::string& text, const std::string& caption) override {
        std::lock_guard lock(mutex_);
        successes.push_back(caption + ":" + text);
        events.push_back("success:" + text);
    }
    void SetStartCaption(const std::string& caption) override {
        std::lock_guard lock(mutex_);
        captions.push_back(caption);
        events.push_back("caption:" + caption);
    }
    LiveValues& Live() override { return live; }

    // Forgets everything reported so far; the live values stay.
    void Reset() {
        std::lock_guard lock(mutex_);
        statuses.clear(), warnings.clear(), successes.clear(), captions.clear(), events.clear();
        positions.clear();
        progressVisible = false;
    }

    void Log(const std::string& event) {
        std::lock_guard lock(mutex_);
        events.push_back(event);
    }

    LiveValues live;
    // Called on the reporting thread after a status text was recorded; must not block.
    std::function<void(const std::string&)> onStatus;
    std::vector<std::string> statuses, warnings, successes, captions, events;
    std::vector<int> positions;
    bool progressVisible = false;

  private:
    std::mutex mutex_;
};

class MemoryFileSystem final : public IFileSystem {
  public:
    std::optional<FileBytes> ReadAll(const std::string& path, Access,
                                     const std::atomic<bool>&) override {
        if (onRead) onRead(path);
        std::lock_guard lock(mutex_);
        auto it = inputs.find(path);
        if (it == inputs.end()) return std::nullopt;
        return FileBytes::FromString(it->second);
    }

    std::unique_ptr<IOutputFile> OpenWrite(const std::string& path) override {
        std::lock_guard lock(mutex_);
        if (failOpen.contains(path)) return nullptr;
        outputs[path].clear();
        opened.push_back(path);
        return std::make_unique<File>(*this, path);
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
    bool failClose = false;
    size_t failWritesAfterBytes = SIZE_MAX;           // total bytes accepted before writes fail
    std::function<void(const std::string&)> onRead;   // on the parse thread, before reading
    std::function<void(size_t writeNumber)> onWrite;  // on the writer thread, before a write
    std::vector<std::string> opened;

  private:
    class File final : public IOutputFile {
      public:
        File(MemoryFileSystem& fs, std::string path) : fs_(fs), path_(std::move(path)) {}
        bool Write(const char* data, size_t size) override {
            if (fs_.onWrite) fs_.onWrite(++fs_.writes_);
            std::lock_guard lock(fs_.mutex_);
            if (fs_.written_ + size > fs_.failWritesAfterBytes) return false;
            fs_.written_ += size;
            fs_.outputs[path_].append(data, size);
            return true;
        }
        bool Close() override { return !fs_.failClose; }

      private:
        MemoryFileSystem& fs_;
        std::string path_;
    };

    std::mutex mutex_;
    std::map<std::string, std::string> outputs;
    size_t written_ = 0;
    size_t writes_ = 0;
};

}  // namespace sortwell::testing
