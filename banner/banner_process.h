// The banner's browser in a process of its own (the helper, "sortwell-banner"), so that starting
// the browser's engine never holds up the window. The helper shows the page in a native window
// of its own that the pane embeds; the two talk over a private socket (see banner_channel.h).
// The helper ends with the program: when the socket closes, and when the program dies.
#pragma once

#include <QObject>
#include <QSize>
#include <QString>
#include <memory>

#include "banner_channel.h"

class QProcess;

namespace sortwell::banner {

// Whether the banner's browser runs in the helper here: the platform can embed another
// process's window (X11), the helper is found, and SORTWELL_BANNER_PROCESS is not "0".
bool UseBannerProcess();

// The helper's file: SORTWELL_BANNER_HELPER when set and not empty, else "sortwell-banner"
// beside the program (a build tree), else in the private library folder beside the browser
// module; empty when that file does not exist or cannot be run.
QString BannerHelperPath();

class BannerProcess : public QObject {
    Q_OBJECT

  public:
    explicit BannerProcess(QObject* parent = nullptr);
    // Closes the socket and ends the helper.
    ~BannerProcess() override;

    // Starts the helper with its window of `size`; false when it cannot be started (then
    // ended() follows too).
    bool Start(const QString& helper, QSize size);
    // Messages sent before the helper reads them wait in the socket.
    void Send(const QByteArray& verb, const QStringList& fields = {});
    // The helper's process id while it runs, else 0.
    qint64 ProcessId() const;
    // Ends the helper now (it broke the rules of the channel): ended() follows at once.
    void End();

  signals:
    // A checked report from the helper.
    void reported(const sortwell::banner::HelperReport& report);
    // The helper has gone: it ended, crashed, or sent something that is not a report (then it
    // is ended). Emitted once; nothing is reported after it.
    void ended();

  private:
    void Receive(const QByteArray& line);

    std::unique_ptr<QProcess> process_;
    LineChannel* channel_ = nullptr;
    bool ended_ = false;
};

}  // namespace sortwell::banner
