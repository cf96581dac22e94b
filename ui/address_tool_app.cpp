#include "address_tool_app.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "address_tool_dlg.h"
#include "banner_view.h"
#include "clean_exit.h"
#include "desktop_services.h"
#include "qt_translations.h"
#include "sortwell_version.h"

namespace {

double MsSince(qint64 launchNs) {
    const qint64 nowNs = QDateTime::currentMSecsSinceEpoch() * 1000000;
    return static_cast<double>(nowNs - launchNs) / 1e6;
}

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
                std::fprintf(stderr, "first paint after %.1f ms\n", MsSince(launchNs_));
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

// With SORTWELL_LAUNCH_NS and SORTWELL_EXIT_AFTER_BANNER set, reports when the banner's page
// has loaded and the longest time the window's event loop was held up between the first paint
// and then (starting the browser happens in that span), and quits.
class BannerProbe : public QObject {
  public:
    BannerProbe(BannerView* banner, qint64 launchNs) : QObject(banner), launchNs_(launchNs) {
        connect(&ticks_, &QTimer::timeout, this, [this] { Tick(); });
        ticks_.start(1);
        connect(banner, &BannerView::browserStarted, this, [this, banner] {
            if (banner->Browser() == nullptr && banner->BrowserProcessId() == 0)
                Report("no browser");
        });
        connect(banner, &BannerView::browserProcessEnded, this,
                [this] { Report("browser process ended"); });
        connect(banner, &BannerView::documentCompleted, this, [this] { Report("page loaded"); });
    }

  private:
    void Tick() {
        const qint64 now = clock_.nsecsElapsed();
        if (last_ != 0) {
            longestGap_ = std::max(longestGap_, now - last_);
            // With SORTWELL_SHOW_GAPS set, every gap of 30 ms or more, and when it ended.
            if (showGaps_ && now - last_ >= 30000000)
                std::fprintf(stderr, "gap %.1f ms, ended %.1f ms after launch\n",
                             static_cast<double>(now - last_) / 1e6, MsSince(launchNs_));
        }
        last_ = now;
    }
    void Report(const char* what) {
        Tick();
        std::fprintf(stderr, "banner: %s after %.1f ms; longest event-loop gap %.1f ms\n", what,
                     MsSince(launchNs_), static_cast<double>(longestGap_) / 1e6);
        QCoreApplication::exit(0);
    }

    qint64 launchNs_;
    QTimer ticks_;
    QElapsedTimer clock_ = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    qint64 last_ = 0;
    qint64 longestGap_ = 0;
    bool showGaps_ = qEnvironmentVariableIsSet("SORTWELL_SHOW_GAPS");
};

}  // namespace

AddressToolApp::AddressToolApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(sortwell::ui::ApplicationTitle());
    setApplicationVersion(QStringLiteral(SORTWELL_VERSION));
    setDesktopFileName(QStringLiteral("sortwell"));
    sortwell::ui::InstallQtTranslations(QLocale::system());
}

int AddressToolApp::InitInstance() {
    AddressToolDlg dialog;
    const QByteArray launch = qgetenv("SORTWELL_LAUNCH_NS");
    if (!launch.isEmpty()) {
        auto* probe = new FirstPaintProbe(&dialog, launch.toLongLong(),
                                          qEnvironmentVariableIsSet("SORTWELL_EXIT_AFTER_PAINT"));
        dialog.installEventFilter(probe);
        if (qEnvironmentVariableIsSet("SORTWELL_EXIT_AFTER_BANNER")) {
            if (auto* banner = dialog.findChild<BannerView*>())
                new BannerProbe(banner, launch.toLongLong());
        }
    }
    // A signal closes the window as Esc does; a lost display stops the job before the end.
    CleanExit cleanExit(&dialog);
    // The window runs modally; when it closes, the program ends.
    dialog.exec();
    return cleanExit.Status();
}
