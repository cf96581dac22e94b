#include "clean_exit.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <atomic>
#include <csignal>
#include <cstdlib>

#include "address_tool_dlg.h"
#include "io/file_io.h"

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};

// The window whose job must stop if the process ends under it; set while a CleanExit lives.
std::atomic<AddressToolDlg*> g_dialog{nullptr};
// The write end of the signal pipe: the handler only writes the signal's number into it.
int g_signalPipe[2] = {-1, -1};

void OnSignalHandler(int signal) {
    const int saved = errno;
    const char number = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t written = write(g_signalPipe[1], &number, 1);
    errno = saved;
}

}  // namespace

CleanExit::CleanExit(AddressToolDlg* dialog) : dialog_(dialog) {
    static const bool atExitInstalled = [] { return std::atexit(&CleanExit::EndAtExit) == 0; }();
    (void)atExitInstalled;
    g_dialog.store(dialog);

    if (g_signalPipe[0] < 0 &&
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalPipe) != 0) {
        g_signalPipe[0] = g_signalPipe[1] = -1;
        return;  // the signals keep their default action
    }
    notifier_ = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &CleanExit::OnSignal);
    struct sigaction action {};
    action.sa_handler = &OnSignalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kSignals) sigaction(signal, &action, nullptr);
}

CleanExit::~CleanExit() {
    g_dialog.store(nullptr);
    if (notifier_ == nullptr) return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signal : kSignals) sigaction(signal, &action, nullptr);
}

void CleanExit::OnSignal() {
    char number = 0;
    while (read(g_signalPipe[0], &number, 1) == 1) {
        if (status_ == 0) status_ = 128 + number;
    }
    if (status_ == 0) return;
    // Closes as Esc does: the job stops and its threads end first.
    dialog_->reject();
    // A box or file dialog open above the window has an event loop of its own: all end.
    QCoreApplication::exit(status_);
}

void CleanExit::EndAtExit() {
    AddressToolDlg* dialog = g_dialog.exchange(nullptr);
    if (dialog == nullptr) return;  // an ordinary end: the window is gone already
    // exit() was called under the running window (the display went away): stop the job,
    // wait for its threads to finish their lines, and end before the destructors of objects
    // that threads may still hold run.
    dialog->EndJobsNow();
    sortwell::RemoveTemporaryFilesNow();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(kDisplayLostStatus);
}
