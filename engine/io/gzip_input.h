// Inputs compressed with gzip, read as the bytes they hold: a file that starts with the gzip
// magic bytes is decompressed as it is read, whatever its name. Other files are read as they
// stand.
#pragma once

#include <memory>

#include "io/file_io.h"

namespace sortwell {

// The error numbers of a damaged gzip stream, in the place of the system's numbers; ErrorText
// names them.
inline constexpr int kErrorGzipDamaged = kErrorChangedWhileRead + 1;
inline constexpr int kErrorGzipCutShort = kErrorChangedWhileRead + 2;

// The text for those numbers; empty for any other.
const char* GzipErrorText(int error);

// `file` read through gzip when its first bytes are the gzip magic bytes (looked at on the
// first read, so that opening a pipe never waits for it).
std::unique_ptr<IInputFile> GunzipWhenCompressed(std::unique_ptr<IInputFile> file);

// A file system whose files opened for reading go through GunzipWhenCompressed.
std::shared_ptr<IFileSystem> WithGzipInputs(std::shared_ptr<IFileSystem> files);

}  // namespace sortwell
