// What every stage of one job shares: its settings and plan, where its reports go, its files,
// the values read at the moment of use, the stop flag and the one way to end the job. The job
// owns all of it; its stages hold this and nothing of each other's.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "disk/memory_budget.h"
#include "disk/run_files.h"
#include "io/file_io.h"
#include "job/job_reports.h"
#include "job/live_values.h"
#include "model/job_events.h"
#include "model/job_plan.h"
#include "model/job_settings.h"
#include "text/code_page.h"

namespace sortwell {

struct JobContext {
    const JobSettings& settings;
    // Decided before the job starts; final once the reading stage has read the exclusion
    // list (a list on disk changes where its join happens).
    JobPlan& plan;
    JobReports& reports;
    IFileSystem& fs;
    LiveValues& live;
    const std::atomic<bool>& stop;
    const uint64_t budget;
    const size_t blockSize;
    const uint64_t randomSeed;
    // Ends the job with an outcome (the first to end it decides); nobody waits for a phase
    // that will not come.
    std::function<void(JobOutcome)> end;
    // The code page of the job's texts: set by the reading stage before anything is planned
    // on it.
    CodePage codePage = CodePage::Gbk;

    bool Stopping() const { return stop.load(std::memory_order_relaxed); }
    // Where the job's run files go.
    std::string TempParent() const {
        return settings.tempParent.empty() ? DefaultTempParent() : settings.tempParent;
    }
    void Problem(ProblemCode code, const std::string& path, int error, bool fatal) const {
        reports.Problem(JobProblem{code, fatal, path, error, codePage});
    }
    // Run files that could not be written or read end the job.
    void RunsFailed(const RunFileFailure& failure) const {
        Problem(ProblemCode::TempFileFailed, failure.path, failure.error, true);
        end(JobOutcome::TempFailed);
    }
};

}  // namespace sortwell
