// The options a job captures when it starts, and the checks made before it starts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sortwell {

// Check states (0 or 1) of the nine option boxes, captured at job start.
struct JobOptions {
    int layoutAddress = 1;
    int layoutAddressNameContact = 0;
    int layoutAddressContact = 0;
    int excludeListed = 0;
    int deleteSuffix = 0;
    int removeDuplicates = 0;
    int splitOutput = 0;
    int orderOutput = 0;
    int insertTestAddress = 0;
};

// The ordering drop-down: index 0 random, index 1 ascending.
enum class OrderKind { None = -1, Random = 0, Ascending = 1 };

// Reads an integer the way atoi does: leading white space, an optional sign and decimal
// digits up to the first other character; 0 when the text does not start with a number.
// Values past the int range are clamped.
int ReadInteger(std::string_view text);

std::string_view TrimWhitespace(std::string_view text);

// The field texts that are checked at job start.
struct StartFields {
    std::string interval;       // test-address interval
    std::string maxLines;       // maximum lines per split file
    std::string exclusionPath;  // the chosen exclusion file, empty when none
};

// The first failed check's message, in the order the checks are made; nullopt when the job
// may start. The input-file check comes before, when the output file has not been chosen yet.
std::optional<std::string> ValidateJobStart(const JobOptions& options, const StartFields& fields);

}  // namespace sortwell
