// How the program ends when it is not the user who closes the window: SIGTERM, SIGHUP and
// SIGINT close the window as Esc would (a running job is stopped, its lines stay whole and its
// temporary files go) and the program ends with 128 + the signal's number. When the display
// goes away, Qt ends the process with exit(1) from inside its event handling; the running job is
// then stopped the same way before the process ends, with status 1, without running the
// destructors of objects that may still have threads attached.
#pragma once

#include <QObject>

class QSocketNotifier;
class AddressToolDlg;

class CleanExit : public QObject {
    Q_OBJECT

  public:
    // One at a time, for the window that runs.
    explicit CleanExit(AddressToolDlg* dialog);
    ~CleanExit() override;

    // 0, or 128 + the number of the signal that closed the window.
    int Status() const { return status_; }

    // What the process ends with when the display is lost.
    static constexpr int kDisplayLostStatus = 1;

  private:
    void OnSignal();
    // Runs inside exit() while the window still exists.
    static void EndAtExit();

    AddressToolDlg* dialog_;
    QSocketNotifier* notifier_ = nullptr;
    int status_ = 0;
};
