// Shows a job's status, progress and messages on a terminal or in a log.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "job_host.h"

namespace sortwell::cli {

class ConsoleHost final : public IJobHost {
  public:
    enum class Mode { Quiet, Lines, Bar };

    ConsoleHost(Mode mode, std::FILE* out, std::string userEncoding);

    void SetStatusText(const std::string& text) override;
    void SetProgressRange(int lower, int upper) override;
    void SetProgressStep(int) override {}
    void SetProgressPos(int position) override;
    void ShowProgress(bool visible) override;
    void ShowWarning(const std::string& text) override { Message(text); }
    void ShowSuccess(const std::string& text, const std::string&) override { Message(text); }
    void SetStartCaption(const std::string&) override {}
    LiveValues& Live() override { return live_; }

    // A line of its own, in every mode.
    void Message(const std::string& text);
    // Ends the progress line, if one is drawn.
    void Finish();

  private:
    void DrawBar();  // with mutex_ held
    void ClearBar();

    const Mode mode_;
    std::FILE* const out_;
    LiveValues live_;
    std::mutex mutex_;
    std::string status_;
    int lower_ = 0, upper_ = 100, position_ = 0;
    bool barVisible_ = false;
    bool barDrawn_ = false;
    int columns_ = 0;  // terminal width, 0 when unknown
};

}  // namespace sortwell::cli
