// Files in memory for the fuzz targets: whole byte strings read in pieces of a chosen size.
#pragma once

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <string>

#include "io/file_io.h"
#include "memory_input.h"

namespace sortwell::fuzz {

// Serves reads from a map of path to whole byte string and turns away writes. Callers fill the map
// and set the piece size first; opening a path then finds its string and hands it, with the piece
// size, to a new input object. Opening for output or making a folder reports EROFS, and removing
// does nothing, so the map stays as the caller filled it.
class MemoryFiles final : public IFileSystem {
  public:
    std::unique_ptr<IInputFile> OpenRead(const std::string& path, int& error) override {
        auto it = files.find(path);
        if (it == files.end()) {
            error = ENOENT;
            return nullptr;
        }
        error = 0;
        return std::make_unique<testing::MemoryInput>(it->second, piece);
    }
    std::unique_ptr<IOutputFile> OpenWrite(const std::string&, int& error) override {
        error = EROFS;
        return nullptr;
    }
    std::unique_ptr<IOutputFile> OpenBeside(const std::string&, bool, int& error) override {
        error = EROFS;
        return nullptr;
    }
    // No path gets an identity, not even one in the map.
    std::optional<FileIdentity> Identify(const std::string&) override { return std::nullopt; }
    std::optional<uint64_t> RegularSize(const std::string& path) override {
        auto it = files.find(path);
        if (it == files.end()) return std::nullopt;
        // The size of the whole string, whatever the piece size.
        return it->second.size();
    }
    std::optional<std::string> MakePrivateFolder(const std::string&, int& error) override {
        error = EROFS;
        return std::nullopt;
    }
    void Remove(const std::string&) override {}

    std::map<std::string, std::string> files;
    size_t piece = SIZE_MAX;  // the most bytes one read gives
};

}  // namespace sortwell::fuzz
