// Checks on the files a job is about to write, made before anything is written.
#pragma once

#include <string>
#include <vector>

namespace sortwell::cli {

// The files that exist now under the names of the further split files of `output` (base name,
// a number from 1 on, ".txt"), in the order of their numbers.
std::vector<std::string> ExistingSplitFiles(const std::string& output);

// Why the job may not write `output` (and, with `split`, its further files): one of them is
// the exclusion file `exclusionPath` (the same file, also through a link), or, with
// `noClobber`, one of them exists already. The message names the file; "" when none is.
std::string RefusedOutput(const std::string& output, bool split, const std::string& exclusionPath,
                          bool noClobber);

// Why the job may not write to standard output: it is a regular file that is also one of the
// inputs (through any path or link, or as standard input). "" when it is not.
std::string StandardOutputIsInput(const std::vector<std::string>& inputs);

}  // namespace sortwell::cli
