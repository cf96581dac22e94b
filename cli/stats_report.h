// The counts of a job as sortwell-cli --stats prints them: one per line, or one JSON object.
#pragma once

#include <string>

#include "job_events.h"

namespace sortwell::cli {

enum class StatsFormat { None, Text, Json };

// Lines "lines read: 6" and so on, each ending in a line feed.
std::string StatsText(const JobCounts& counts);
// {"lines_read":6,...} on one line, without a line end.
std::string StatsJson(const JobCounts& counts);

}  // namespace sortwell::cli
