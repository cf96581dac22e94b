// What a job needs from the program that runs it. A job calls these from its worker threads;
// each call must return promptly (a window hands the change to its own thread and returns).
// After a job has been stopped, none of them is called for it again.
#pragma once

#include <string>

#include "live_values.h"

namespace sortwell {

class IJobHost {
  public:
    virtual ~IJobHost() = default;

    // The whole status line, prefix included ("状态：...").
    virtual void SetStatusText(const std::string& text) = 0;

    virtual void SetProgressRange(int lower, int upper) = 0;
    virtual void SetProgressStep(int step) = 0;
    virtual void SetProgressPos(int position) = 0;
    virtual void ShowProgress(bool visible) = 0;

    // A warning box with the application's name as caption.
    virtual void ShowWarning(const std::string& text) = 0;
    // The completion box: information icon, the given caption.
    virtual void ShowSuccess(const std::string& text, const std::string& caption) = 0;

    virtual void SetStartCaption(const std::string& caption) = 0;

    // The option values read during the job.
    virtual LiveValues& Live() = 0;
};

}  // namespace sortwell
