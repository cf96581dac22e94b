// The counts of a job as sortwell-cli --stats prints them: one per line, or one JSON object.
#pragma once

#include <string>

#include "model/job_events.h"

namespace sortwell::cli {

enum class StatsFormat { None, Text, Json };

// How a job ended, as --stats=json names it: "succeeded", "partial" (written, but an input
// was left out: exit 3), "failed" or "stopped".
enum class StatsOutcome { Succeeded, Partial, Failed, Stopped };
const char* StatsOutcomeName(StatsOutcome outcome);

// Lines "lines read: 6" and so on, each ending in a line feed.
std::string StatsText(const JobCounts& counts);
// {"lines_read":6,...,"outcome":"succeeded"} on one line, without a line end.
std::string StatsJson(const JobCounts& counts, StatsOutcome outcome);

}  // namespace sortwell::cli
