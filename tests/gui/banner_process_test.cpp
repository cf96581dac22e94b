// The banner's browser in its helper process, embedded in the pane on a real X server: the page
// shows and its reports reach the sink (commands, pop-ups the user clicked, the right button,
// loads and the document check), a killed helper leaves the window working with the pane in
// its own background, and the helper never outlives the program, even one that is killed.
#include <signal.h>
#include <sys/types.h>

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QWindow>
#include <QtTest>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "banner_doubles.h"
#include "banner_view.h"
#include "browser_module.h"
#include "browser_test_setup.h"
#include "error_box.h"
#include "local_http_server.h"

using sortwell::testing::LocalHttpServer;

namespace {

constexpr int kTimeoutMs = 30000;
const QByteArray kHtml = "text/html; charset=utf-8";

// The first mouse move over the page tells the test that the page takes input; the whole page
// is one pop-up link.
const QByteArray kPopUpPage = R"(<!doctype html>
<html><head><title>pop-up</title></head><body style="margin:0">
<a id="pop" href="/one.htm" target="_blank"
   style="display:block;width:100vw;height:100vh">one</a>
<script>
  document.addEventListener('mousemove', () => { location.href = 'qzr:ready'; }, {once: true});
  window.timer = setInterval(() => window.open('/timer.htm'), 20);
</script>
</body></html>)";

// Asks for a command when the pointer first moves over it.
const QByteArray kCommandPage = R"(<!doctype html>
<html><head><title>command</title></head><body>
<script>
  document.addEventListener('mousemove', () => { location.href = 'QZR:from%20helper'; },
                            {once: true});
</script>
</body></html>)";

// Whether process `pid` has ended (a zombie has).
bool ProcessGone(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) == "Z";
}

// `pid` and every process below it.
QList<qint64> ProcessTree(qint64 pid) {
    QMultiHash<qint64, qint64> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 child = entry.toLongLong(&ok);
        if (!ok) continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(child));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1) children.insert(fields[1].toLongLong(), child);
    }
    QList<qint64> tree{pid};
    for (qsizetype i = 0; i < tree.size(); ++i) tree += children.values(tree[i]);
    return tree;
}

bool AllGone(const QList<qint64>& pids) {
    return std::all_of(pids.begin(), pids.end(), ProcessGone);
}

// Moves the X pointer (and clicks `button`, unless 0) at `position` of `widget`, as the user
// does: the events go to whichever window is there, the helper's included.
bool Pointer(QWidget* widget, QPoint position, int button = 0) {
    const QPoint global = widget->mapToGlobal(position);
    QStringList arguments{QStringLiteral("mousemove"), QString::number(global.x()),
                          QString::number(global.y())};
    if (button != 0) arguments << QStringLiteral("click") << QString::number(button);
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

// The child that the end-of-program cases start: a window with the banner, which prints its
// helper's process id once the browser has started, and ends when its input closes.
int HostBannerMain(QApplication& app, const QString& url) {
    QWidget host;
    host.resize(640, 480);
    auto* banner = new BannerView();
    QObject::connect(banner, &BannerView::browserStarted, &app, [banner] {
        std::printf("helper %lld\n", static_cast<long long>(banner->BrowserProcessId()));
        std::fflush(stdout);
    });
    banner->Create(&host, 1);
    banner->setGeometry(0, 0, 425, 59);
    banner->Navigate(url);
    host.show();
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&app] {
        char byte;
        if (::read(0, &byte, 1) <= 0) app.quit();
    });
    return app.exec();
}

}  // namespace

class BannerProcessTest : public QObject {
    Q_OBJECT

  private:
    LocalHttpServer server_;
    std::unique_ptr<QWidget> host_;
    BannerView* banner_ = nullptr;
    sortwell::testing::RecordingBannerSink sink_;
    QStringList boxes_;

    bool LoadPage(const QString& path) {
        QSignalSpy completed(banner_, &BannerView::documentCompleted);
        banner_->Navigate(server_.Url(path).toString());
        return completed.wait(kTimeoutMs);
    }
    QString Loaded(const QString& path) const {
        return QStringLiteral("loaded:%1:1").arg(server_.Url(path).toString());
    }
    QWidget* BrowserWindow() const {
        return banner_->findChild<QWidget*>(QStringLiteral("bannerBrowserWindow"));
    }
    // Whether the pane shows nothing but the window's own background, on the screen: the
    // helper's window is not the program's to draw, so only the X server has its pixels.
    bool PanePlain() const {
        const QPoint origin = banner_->mapToGlobal(QPoint(0, 0));
        const QImage pane = host_->screen()
                                ->grabWindow(0, origin.x(), origin.y(), banner_->width(),
                                             banner_->height())
                                .toImage();
        if (pane.isNull()) return false;
        const QColor background = host_->palette().color(QPalette::Window);
        for (int y = 0; y < pane.height(); y += 5)
            for (int x = 0; x < pane.width(); x += 5)
                if (pane.pixelColor(x, y) != background) return false;
        return true;
    }

    // Starts the end-of-program child; returns it with its helper's process id.
    std::unique_ptr<QProcess> StartHostProcess(qint64* helper) {
        auto child = std::make_unique<QProcess>();
        child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child->start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--host-banner"),
                      server_.Url(QStringLiteral("/command.htm")).toString()});
        *helper = 0;
        // Whether it came is the caller's to check.
        (void)QTest::qWaitFor(
            [&] {
                while (child->canReadLine()) {
                    const QByteArray line = child->readLine().trimmed();
                    if (line.startsWith("helper ")) *helper = line.mid(7).toLongLong();
                }
                return *helper != 0 || child->state() == QProcess::NotRunning;
            },
            kTimeoutMs);
        return child;
    }

  private slots:
    void initTestCase() {
        QVERIFY(server_.Listening());
        server_.Serve(QStringLiteral("/plain.htm"), kHtml,
                      "<!doctype html><title>plain</title><body style='background:#123456'>ad");
        server_.Serve(QStringLiteral("/popup.htm"), kHtml, kPopUpPage);
        server_.Serve(QStringLiteral("/command.htm"), kHtml, kCommandPage);
        server_.Serve(QStringLiteral("/data.xml"), "application/xml",
                      "<?xml version=\"1.0\"?><banner>not a web page</banner>");
        sortwell::banner::SetErrorBox(
            [this](QWidget*, const QString&, const QString& text) { boxes_ << text; });
    }

    void cleanupTestCase() { sortwell::banner::SetErrorBox({}); }

    void init() {
        sink_.calls.clear();
        boxes_.clear();
        host_ = std::make_unique<QWidget>();
        host_->resize(640, 480);
        banner_ = new BannerView();
        QSignalSpy started(banner_, &BannerView::browserStarted);
        banner_->Create(host_.get(), 1);
        banner_->SetSink(&sink_);
        banner_->SetShowBorder(false);
        banner_->SetContextMenu(false);
        banner_->setGeometry(10, 10, 425, 59);
        host_->show();
        QVERIFY(QTest::qWaitForWindowExposed(host_.get()));
        QTRY_COMPARE_WITH_TIMEOUT(started.size(), 1, kTimeoutMs);
        QVERIFY2(banner_->BrowserProcessId() != 0, "the helper did not start");
        QVERIFY(banner_->Browser() == nullptr);
    }

    void cleanup() { host_.reset(); }

    void theHelpersWindowShowsThePageInThePane() {
        QVERIFY(LoadPage(QStringLiteral("/plain.htm")));
        QCOMPARE(sink_.calls, QStringList{Loaded(QStringLiteral("/plain.htm"))});
        QVERIFY(banner_->Document().Document().has_value());
        QCOMPARE(banner_->Document().Document()->title, QStringLiteral("plain"));
        QWidget* window = BrowserWindow();
        QVERIFY(window != nullptr);
        QVERIFY(window->isVisible());
        QCOMPARE(window->geometry(), banner_->rect());
        // The helper's window follows the pane's size.
        banner_->resize(300, 40);
        QCOMPARE(window->geometry(), QRect(0, 0, 300, 40));
        // Embedded, not a window on the screen of its own, and never focused.
        for (QWidget* widget : QApplication::topLevelWidgets())
            QVERIFY(!widget->isVisible() || widget == host_.get());
        QCOMPARE(window->focusPolicy(), Qt::NoFocus);

        // The document check is the program's: a page that is no HTML document gets the box.
        QVERIFY(LoadPage(QStringLiteral("/data.xml")));
        QCOMPARE(boxes_, QStringList{"JSCall Error:\nFailed to get HTML document COM object"});
        QVERIFY(!banner_->Document().Document().has_value());
    }

    void commandAddressesReachTheSinkAndNeverLoad() {
        QVERIFY(LoadPage(QStringLiteral("/command.htm")));
        QCOMPARE(sink_.calls, QStringList{Loaded(QStringLiteral("/command.htm"))});
        sink_.calls.clear();
        QSignalSpy completed(banner_, &BannerView::documentCompleted);
        // The page takes input once it has shown its first frame.
        int step = 0;
        QVERIFY(QTest::qWaitFor(
            [&] {
                Pointer(banner_, QPoint(100 + step++ % 2, 20));
                return !sink_.calls.isEmpty();
            },
            kTimeoutMs));
        // The text after the prefix as the page wrote it; nothing loads.
        QCOMPARE(sink_.calls, QStringList{QStringLiteral("command:from%20helper")});
        QVERIFY(completed.isEmpty());
        QVERIFY(!server_.Requested().contains(QStringLiteral("from%20helper")));
    }

    void aClickedPopUpIsHandedOnAndScriptsOpenNothing() {
        QVERIFY(LoadPage(QStringLiteral("/popup.htm")));
        sink_.calls.clear();
        // The page takes input once it has shown its first frame: move over it until it says so.
        int step = 0;
        QVERIFY(QTest::qWaitFor(
            [&] {
                Pointer(banner_, QPoint(100 + step++ % 2, 20));
                return sink_.calls.contains(QStringLiteral("command:ready"));
            },
            kTimeoutMs));
        QVERIFY(Pointer(banner_, QPoint(100, 20), 1));
        const QString opened = "open:" + server_.Url(QStringLiteral("/one.htm")).toString() + ":1";
        QTRY_VERIFY_WITH_TIMEOUT(sink_.calls.contains(opened), kTimeoutMs);
        // The page's timer asked for windows all along: none reached the sink.
        QCOMPARE(sink_.calls, (QStringList{QStringLiteral("command:ready"), opened}));
        QVERIFY(!server_.Requested().contains(QStringLiteral("/one.htm")));
        QVERIFY(!server_.Requested().contains(QStringLiteral("/timer.htm")));

        // The right button is the window's: reported at the pane's position.
        QVERIFY(Pointer(banner_, QPoint(20, 30), 3));
        QTRY_VERIFY_WITH_TIMEOUT(sink_.calls.contains(QStringLiteral("right:20,30")), kTimeoutMs);
    }

    void aKilledHelperLeavesTheWindowWorkingAndThePanePlain() {
        QVERIFY(LoadPage(QStringLiteral("/plain.htm")));
        QTRY_VERIFY_WITH_TIMEOUT(!PanePlain(), kTimeoutMs);
        auto* button = new QPushButton(QStringLiteral("still here"), host_.get());
        button->setGeometry(10, 100, 120, 30);
        button->show();
        QSignalSpy clicked(button, &QPushButton::clicked);
        QSignalSpy ended(banner_, &BannerView::browserProcessEnded);

        const qint64 helper = banner_->BrowserProcessId();
        QCOMPARE(::kill(static_cast<pid_t>(helper), SIGKILL), 0);
        QVERIFY(ended.wait(kTimeoutMs));
        QCOMPARE(banner_->BrowserProcessId(), 0);
        QVERIFY(BrowserWindow() == nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(PanePlain(), kTimeoutMs);
        // The window goes on: its controls work, and the pane takes addresses without a word.
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(clicked.size(), 1);
        banner_->Navigate(server_.Url(QStringLiteral("/plain.htm")).toString());
        QVERIFY(PanePlain());
        QTRY_VERIFY_WITH_TIMEOUT(ProcessGone(helper), kTimeoutMs);
    }

    void theHelperEndsWithThePane() {
        const QList<qint64> tree = ProcessTree(banner_->BrowserProcessId());
        host_.reset();
        QTRY_VERIFY_WITH_TIMEOUT(AllGone(tree), kTimeoutMs);
    }

    void theHelperEndsWithTheProgram_data() {
        QTest::addColumn<bool>("killed");
        QTest::newRow("the program ends") << false;
        QTest::newRow("the program is killed") << true;
    }
    void theHelperEndsWithTheProgram() {
        QFETCH(bool, killed);
        cleanup();
        qint64 helper = 0;
        const std::unique_ptr<QProcess> child = StartHostProcess(&helper);
        QVERIFY2(helper != 0, "the child's helper did not start");
        QVERIFY(!ProcessGone(helper));
        const QList<qint64> tree = ProcessTree(helper);
        if (killed) {
            child->kill();
        } else {
            child->closeWriteChannel();
        }
        QVERIFY(child->waitForFinished(kTimeoutMs));
        if (!killed) QCOMPARE(child->exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(AllGone(tree), kTimeoutMs);
    }
};

int main(int argc, char** argv) {
    if (argc == 3 && qstrcmp(argv[1], "--host-banner") == 0) {
        char program[] = "banner-host";
        char disableGpu[] = "--disable-gpu";
        char noProxy[] = "--no-proxy-server";
        char* appArgv[] = {program, disableGpu, noProxy, nullptr};
        int appArgc = 3;
        if (!sortwell::banner::BrowserSandboxCanRun()) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        QApplication app(appArgc, appArgv);
        return HostBannerMain(app, QString::fromLocal8Bit(argv[2]));
    }
    return sortwell::testing::RunBrowserTests<BannerProcessTest>(argc, argv);
}

#include "banner_process_test.moc"
