// Runs of records on disk, for jobs whose records do not fit their memory budget. Each record
// is a short header (its excluded mark, its reading-order number, its sort key where it has
// one, its length) followed by its formatted line.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/code_page.h"
#include "io/file_io.h"

namespace sortwell {

// A file of runs could not be made, written or read back. Thrown by the run classes.
struct RunFileFailure {
    std::string path;  // the folder of the runs
    int error = 0;
};

struct RunEntry {
    // The first sixteen bytes of matchKey, big-endian, in two words (head2 at the end, apart
    // from head: written one by one, they are read one by one, never as one wide load that
    // would wait for both stores), zeros after a shorter key. Two entries whose heads differ
    // compare as their heads do, so most comparisons of a merge read no line (the entries a
    // merge compares are neighbours in its order, and share their first eight bytes often).
    // Equal heads say nothing.
    uint64_t head = 0;
    uint64_t seq = 0;  // grows with reading order
    uint64_t key = 0;  // the random key of a shuffled job
    bool excluded = false;
    std::string_view line;  // without line end; valid until the next read
    size_t addressLength = 0;  // the line up to its first comma
    std::string_view matchKey;  // the address as repeats compare it (folded when case is ignored)
    uint64_t head2 = 0;
    std::string_view Address() const { return line.substr(0, addressLength); }
};

class RunWriter {
  public:
    RunWriter(IFileSystem& fs, std::string path, size_t bufferSize);
    void Add(uint64_t seq, uint64_t key, bool excluded, std::string_view line);
    // Entries made elsewhere (on other threads) with FormatEntry, `count` of them.
    void AddFormatted(std::string_view entries, uint64_t count);
    // The bytes of an entry of `line`, and the entry written at `to` (on any thread); returns
    // its size.
    static size_t EntryBytes(std::string_view line);
    size_t FormatEntry(char* to, uint64_t seq, uint64_t key, bool excluded,
                       std::string_view line) const;
    void Close();
    uint64_t Count() const { return count_; }
    const std::string& Path() const { return path_; }

  private:
    void Check();
    std::string path_;
    std::unique_ptr<IOutputFile> file_;
    std::unique_ptr<BufferedWriter> writer_;
    uint64_t count_ = 0;
};

class RunReader {
  public:
    // `fold`: repeats compare addresses with letters folded in that code page.
    RunReader(IFileSystem& fs, std::string path, size_t bufferSize, const std::atomic<bool>& stop,
              std::optional<CodePage> fold = std::nullopt);
    // The next entry; false at the end of the run.
    bool Next();
    const RunEntry& Current() const { return entry_; }

  private:
    // At least `size` unread bytes in the buffer; false at the end of the file.
    bool Fill(size_t size) { return end_ - pos_ >= size || Refill(size); }
    bool Refill(size_t size);

    std::string path_;
    std::unique_ptr<IInputFile> file_;
    const std::atomic<bool>& stop_;
    std::vector<char> buffer_;
    size_t pos_ = 0, end_ = 0;
    bool ended_ = false;
    std::optional<CodePage> fold_;
    std::string folded_;
    RunEntry entry_;
};

}  // namespace sortwell
