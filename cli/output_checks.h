// Checks on the files a job is about to write, made before anything is written.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sortwell::cli {

// The files that exist now under the names of the further split files of `output` (base name,
// a number from 1 on, ".txt"), in the order of their numbers; symbolic links that lead nowhere
// included.
std::vector<std::string> ExistingSplitFiles(const std::string& output);

// The files of one job: those it writes, and the one it reads that nothing may be written to.
struct JobFiles {
    std::string output;                  // "-": standard output
    bool split = false;                  // the output's further split files are written too
    std::optional<std::string> removed;  // the removed-records file
    std::string exclusionPath;           // "": none; "-": standard input
    bool noClobber = false;
};

// Why the job may not write its files, as the message that names the file; "" when it may.
// Every file it writes is refused when it is the exclusion file or another file the job
// writes, whatever names lead to them (a path with "." or "..", a symbolic or a hard link): an
// existing file by its identity, a file not made yet by the folder it would be made in and its
// name there, the split files by the names their numbers give. With `noClobber`, a file that
// exists already (or a symbolic link that leads nowhere) is refused too. An input may be
// written: the job replaces it only at its end.
std::string RefusedFiles(const JobFiles& files);

// Why the job may not write to standard output: it is a regular file that is also one of the
// inputs (through any path or link, or as standard input). "" when it is not.
std::string StandardOutputIsInput(const std::vector<std::string>& inputs);

}  // namespace sortwell::cli
