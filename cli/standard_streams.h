// "-" on sortwell-cli's command line: standard input as an input, standard output as -o.
#pragma once

#include <memory>

#include "io/file_io.h"

namespace sortwell::cli {

// The file system of a job run from the command line: "-" opened for reading is standard
// input, "-" opened for writing is standard output (written where it stands, also when it
// is a file opened for appending); every other path goes to `files`.
std::shared_ptr<IFileSystem> WithStandardStreams(std::shared_ptr<IFileSystem> files);

}  // namespace sortwell::cli
