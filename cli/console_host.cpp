/*
 * Turns a job's status, position and messages into output on one stream. Each public method takes
 * the mutex, updates the stored state and, in bar mode, has the whole progress line redrawn from
 * it. A message first erases that line, prints, then draws it again below. Lines mode prints each
 * status as its own line, and quiet mode prints messages alone.
 */
#include "console_host.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace sortwell::cli {

namespace {
constexpr int kBarWidth = 30;
}

ConsoleHost::ConsoleHost(Mode mode, std::FILE* out) : mode_(mode), out_(out) {
    winsize size{};
    if (mode_ == Mode::Bar && ::ioctl(::fileno(out_), TIOCGWINSZ, &size) == 0)
        columns_ = size.ws_col;
}

void ConsoleHost::SetStatusText(const std::string& text) {
    std::lock_guard lock(mutex_);
    status_ = EscapeControls(text);  // it may hold a file's name
    if (mode_ == Mode::Lines) {
        std::fprintf(out_, "%s\n", status_.c_str());
        std::fflush(out_);
    } else if (mode_ == Mode::Bar) {
        DrawBar();
    }
}

void ConsoleHost::SetProgressPos(int position) {
    std::lock_guard lock(mutex_);
    position_ = position;
    // A position set while the bar is hidden is kept for the next draw.
    if (mode_ == Mode::Bar && barVisible_) DrawBar();
}

void ConsoleHost::ShowProgress(bool visible) {
    std::lock_guard lock(mutex_);
    barVisible_ = visible;
    if (mode_ == Mode::Bar) DrawBar();
}

void ConsoleHost::Message(const std::string& text, bool newline) {
    std::lock_guard lock(mutex_);
    // Does nothing outside bar mode, so a log gets no escape codes.
    ClearBar();
    std::fprintf(out_, newline ? "%s\n" : "%s", text.c_str());
    std::fflush(out_);
    // Redrawing erases the current line, so text passed without its final newline would lose its
    // last line here.
    if (mode_ == Mode::Bar) DrawBar();
}

void ConsoleHost::Finish() {
    std::lock_guard lock(mutex_);
    if (barDrawn_) std::fputc('\n', out_);
    barDrawn_ = false;
    std::fflush(out_);
}

void ConsoleHost::DrawBar() {
    std::string line = "\r\033[K";
    // On a narrow terminal the bar itself is left out, so that the line never wraps.
    const bool roomForBar = columns_ <= 0 || columns_ >= kBarWidth + 40;
    if (barVisible_) {
        const int percent = std::clamp(position_, 0, 100);
        if (roomForBar) {
            // Rounds down: 99 percent fills 29 of 30 cells, and 100 fills them all.
            const int filled = percent * kBarWidth / 100;
            line += '[';
            line.append(static_cast<size_t>(filled), '#');
            line.append(static_cast<size_t>(kBarWidth - filled), '.');
            line += "] ";
        }
        line += std::to_string(percent) + "% ";
    }
    line += status_;
    std::fputs(line.c_str(), out_);
    std::fflush(out_);
    barDrawn_ = true;
}

void ConsoleHost::ClearBar() {
    if (!barDrawn_) return;
    std::fputs("\r\033[K", out_);
    barDrawn_ = false;
}

}  // namespace sortwell::cli
