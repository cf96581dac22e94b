// Reading bytes the way a Windows text-mode stream does: CR LF is one line end, a lone CR
// stays in the line, a byte 0x1A ends the file and a NUL ends the text of its line.
#pragma once

#include <cstring>
#include <string_view>

namespace sortwell {

// The part of a file's bytes before the first 0x1A.
inline std::string_view CutAtEndOfFile(std::string_view data) {
    const void* eof = std::memchr(data.data(), 0x1A, data.size());
    return eof ? data.substr(0, static_cast<const char*>(eof) - data.data()) : data;
}

// Walks the lines of text-mode data (already cut at 0x1A). The last line needs no line end;
// data ending with a line end yields no extra empty line.
class TextLines {
public:
    explicit TextLines(std::string_view data)
        : p_(data.data()),
          end_(data.data() + data.size()),
          hasNul_(std::memchr(data.data(), 0, data.size()) != nullptr) {}

    bool Next(std::string_view& line) {
        if (p_ >= end_) return false;
        const char* start = p_;
        const auto* lf = static_cast<const char*>(std::memchr(p_, '\n', end_ - p_));
        const char* stop = lf ? lf : end_;
        p_ = lf ? lf + 1 : end_;
        if (lf && stop > start && stop[-1] == '\r') --stop;
        if (hasNul_) {
            if (const void* nul = std::memchr(start, 0, stop - start)) {
                stop = static_cast<const char*>(nul);
            }
        }
        line = std::string_view(start, stop - start);
        return true;
    }

    // Where the next line starts, for progress and cancellation checks.
    const char* Position() const { return p_; }

private:
    const char* p_;
    const char* end_;
    bool hasNul_;
};

// Number of lines TextLines will yield.
size_t CountLines(std::string_view data);

}  // namespace sortwell
