#include "address_tool_app.h"

#include <QDateTime>
#include <QEvent>
#include <QTimer>
#include <cstdio>

#include "address_tool_dlg.h"
#include "desktop_services.h"

namespace {

// With SORTWELL_LAUNCH_NS set to the launch time (nanoseconds since the epoch), reports how
// long the window took to be painted; used by the start-up benchmark.
class FirstPaintProbe : public QObject {
  public:
    FirstPaintProbe(QObject* parent, qint64 launchNs, bool quitAfter)
        : QObject(parent), launchNs_(launchNs), quitAfter_(quitAfter) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !reported_) {
            reported_ = true;
            // Report once the paint has been handed to the window system.
            QTimer::singleShot(0, this, [this] {
                const qint64 nowNs = QDateTime::currentMSecsSinceEpoch() * 1000000;
                std::fprintf(stderr, "first paint after %.1f ms\n",
                             static_cast<double>(nowNs - launchNs_) / 1e6);
                if (quitAfter_) QCoreApplication::exit(0);
            });
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    qint64 launchNs_;
    bool quitAfter_;
    bool reported_ = false;
};

}  // namespace

CAddressToolApp::CAddressToolApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(sortwell::ui::ApplicationTitle());
    setApplicationVersion(QStringLiteral("1.0.0.1"));
    setDesktopFileName(QStringLiteral("sortwell"));
}

int CAddressToolApp::InitInstance() {
    CAddressToolDlg dialog;
    const QByteArray launch = qgetenv("SORTWELL_LAUNCH_NS");
    if (!launch.isEmpty()) {
        auto* probe = new FirstPaintProbe(&dialog, launch.toLongLong(),
                                          qEnvironmentVariableIsSet("SORTWELL_EXIT_AFTER_PAINT"));
        dialog.installEventFilter(probe);
    }
    // The window runs modally; when it closes, the program ends.
    dialog.exec();
    return 0;
}
