// Shows a job's status, progress and messages on a terminal or in a log.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "command_line.h"
#include "job_texts.h"

namespace sortwell::cli {

class ConsoleHost final : public front::IJobView {
  public:
    enum class Mode { Quiet, Lines, Bar };

    ConsoleHost(Mode mode, std::FILE* out);

    void SetStatusText(const std::string& text) override;
    void SetProgressPos(int position) override;
    void ShowProgress(bool visible) override;
    // The message, then which file and why on the same line; names are printed escaped.
    void ShowWarning(const std::string& text, const std::string& detail) override {
        Message(detail.empty() ? text : text + " " + EscapeControls(detail));
    }
    void ShowSuccess(const std::string& text, const std::string&) override { Message(text); }
    void JobEnded(const JobSummary&) override {}

    // A line of its own, in every mode; `newline` false when the text ends its own lines.
    void Message(const std::string& text, bool newline = true);
    // Ends the progress line, if one is drawn.
    void Finish();

  private:
    void DrawBar();  // with mutex_ held
    void ClearBar();

    const Mode mode_;
    std::FILE* const out_;
    std::mutex mutex_;
    std::string status_;
    int position_ = 0;
    bool barVisible_ = false;
    bool barDrawn_ = false;
    int columns_ = 0;  // terminal width, 0 when unknown
};

}  // namespace sortwell::cli
