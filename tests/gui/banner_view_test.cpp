// The banner against pages from a local web server: command addresses, pop-up links, frames,
// documents that are not HTML, silent pages and the right mouse button.
#include "banner_view.h"

#include <QApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

#include "banner_doubles.h"
#include "browser_module.h"
#include "browser_test_setup.h"
#include "error_box.h"
#include "local_http_server.h"
#include "redirect_view.h"

using sortwell::testing::LocalHttpServer;

namespace {

// An upper limit in milliseconds, not a delay: the waits return as soon as their condition holds.
constexpr int kTimeoutMs = 20000;

// One error box as the recording handler received it. Nothing appears on the screen.
struct ShownErrorBox {
    QString caption;
    QString text;
};

const QByteArray kHtml = "text/html; charset=utf-8";

// Every link is a block of its own, so that each can be clicked by script.
const QByteArray kBannerPage = R"(<!doctype html>
<html><head><title>banner</title></head><body style="margin:0">
<a id="refresh" href="qzr:refresh">refresh</a>
<a id="bare" href="QZR:">bare</a>
<a id="mixed" href="QzR:Show%20More">mixed</a>
<a id="short" href="QZ">short</a>
<a id="pop1" href="/one.htm" target="_blank">one</a>
<a id="pop2" href="/two.htm" target="_blank">two</a>
<a id="popcmd" href="qzr:from-popup" target="_blank">popup command</a>
<button id="opener" onclick="window.opened = window.open('/first.htm');">open</button>
<div style="height:3000px">taller than the pane</div>
<script>
  window.log = [];
  for (const type of ['mousedown', 'mouseup', 'dblclick', 'contextmenu'])
    document.addEventListener(type, e => window.log.push(type + e.button));
</script>
</body></html>)";

// Opens windows from a timer until told to stop, and twice from one click.
const QByteArray kPopUpPage = R"(<!doctype html>
<html><head><title>pop-ups</title></head><body style="margin:0">
<button id="twice" onclick="window.open('/click1.htm'); window.open('/click2.htm');">twice</button>
<a id="after" href="/after.htm" target="_blank">after</a>
<script>
  window.timerOpens = 0;
  window.timer = setInterval(() => { window.open('/timer.htm'); ++window.timerOpens; }, 20);
</script>
</body></html>)";

// The frame comes from the same server as the page, so scripts in the outer page may reach into
// its document.
const QByteArray kFramePage = R"(<!doctype html>
<html><head><title>frames</title></head><body>
<iframe id="inner" src="/inner.htm" width="300" height="40"></iframe>
</body></html>)";

const QByteArray kInnerPage = R"(<!doctype html>
<html><body><a id="cmd" href="qzr:from-frame">in frame</a></body></html>)";

// The answers end up in the title: a refused confirm gives false and an unanswered prompt gives
// null, so the title becomes "after false null". If the script stopped at a box, the title would
// stay "before".
const QByteArray kAlertPage = R"(<!doctype html>
<html><head><title>before</title></head><body><script>
  alert('alert');
  const confirmed = confirm('confirm');
  const answer = prompt('prompt', 'default');
  document.title = 'after ' + confirmed + ' ' + answer;
</script></body></html>)";

}  // namespace

// init() builds a new host and pane for each test and leaves the banner page loaded with an empty
// sink. The server and the error box handler serve the whole run. The page lives in the browser's
// own process, so the tests wait for a result instead of reading it right after an action.
class BannerViewTest : public QObject {
    Q_OBJECT

  private:
    LocalHttpServer server_;
    // cleanup() resets this pointer to end a test, and the pane goes with its host.
    std::unique_ptr<QWidget> host_;
    // Made with new in init() and handed to the host through Create. It is not to be used after
    // cleanup() until the next init() has replaced it.
    BannerView* banner_ = nullptr;
    // The panes receive this object's address, so it must outlive them. cleanup() drops the host
    // while the sink is still there.
    sortwell::testing::RecordingBannerSink sink_;
    // Filled by the handler that initTestCase() installs, and emptied by init().
    QList<ShownErrorBox> boxes_;

    // Runs the script in the pane's page and returns the value of its last expression. Browser()
    // is passed on unchecked, so this can be used only after init() has made sure that there is a
    // browser.
    QVariant RunScript(const QString& script) {
        return sortwell::testing::RunScript(banner_->Browser(), script, kTimeoutMs);
    }

    // Clicks by script: no user gesture.
    void Click(const QString& id) {
        // The id is put between single quotes as it stands, so it must not contain a quote itself:
        // "refresh" gives document.getElementById('refresh').click().
        RunScript(QStringLiteral("document.getElementById('%1').click()").arg(id));
    }
    // Clicks with the mouse, as the user does.
    void MouseClick(const QString& id) {
        // Real mouse events count as a user's gesture, which a pop-up link needs before it is
        // reported.
        sortwell::testing::ClickElement(banner_->Browser(), InputWidget(), id);
    }
    // The report expected for a pop-up. The closing 1 matches the id that init() gives to Create.
    QString Opened(const QString& path) const {
        return QStringLiteral("open:%1:1").arg(server_.Url(path).toString());
    }

    // Navigates the pane and waits until the page's document has been checked.
    bool LoadPage(const QString& path) {
        // The spy has to exist before Navigate, or an early signal would be lost. A true result
        // means the load has ended, not that an HTML page is held: /data.xml and an unreachable
        // address complete as well.
        QSignalSpy completed(banner_, &BannerView::documentCompleted);
        banner_->Navigate(server_.Url(path).toString());
        return completed.wait(kTimeoutMs);
    }

    QString Loaded(const QString& path) const {
        return QStringLiteral("loaded:%1:1").arg(server_.Url(path).toString());
    }

    // The widget in which the browser takes its mouse input.
    QWidget* InputWidget() const { return banner_->Browser()->Widget()->focusProxy(); }

    // Entries join the event type and the button number: "mousedown2" is a right press, "mouseup0"
    // a left release. Just the banner page keeps this log, and the list is a copy made at the time
    // of the call.
    QStringList PageLog() { return RunScript(QStringLiteral("window.log")).toStringList(); }

    // Sends a command of the test's own from the pane's page and waits until it reaches the
    // sink. The pane decides its page's navigations one after another, so whatever an earlier
    // navigation was going to report has been reported by then: the barrier is the last call.
    bool PassBarrier() {
        // The count is taken before the script runs. With one call already recorded, the wait
        // needs at least two with the barrier last, so a late report that arrives first does not
        // end it.
        const qsizetype before = sink_.calls.size();
        RunScript(QStringLiteral("location.href = 'qzr:barrier'; true"));
        if (!QTest::qWaitFor([&] { return sink_.calls.size() > before &&
                                          sink_.calls.last() == QStringLiteral("command:barrier"); },
                             kTimeoutMs))
            return false;
        // The barrier is taken out again, so callers compare nothing but the reports of their own
        // test.
        sink_.calls.removeLast();
        return true;
    }

  private slots:
    void initTestCase() {
        QVERIFY(server_.Listening());
        server_.Serve(QStringLiteral("/banner.htm"), kHtml, kBannerPage);
        // The link "QZ" on /banner.htm is relative, so it resolves to this address.
        server_.Serve(QStringLiteral("/QZ"), kHtml, "<title>QZ</title>ordinary");
        server_.Serve(QStringLiteral("/one.htm"), kHtml, "one");
        server_.Serve(QStringLiteral("/two.htm"), kHtml, "two");
        server_.Serve(QStringLiteral("/popups.htm"), kHtml, kPopUpPage);
        server_.Serve(QStringLiteral("/first.htm"), kHtml, "first");
        server_.Serve(QStringLiteral("/second.htm"), kHtml, "second");
        server_.Serve(QStringLiteral("/frames.htm"), kHtml, kFramePage);
        server_.Serve(QStringLiteral("/inner.htm"), kHtml, kInnerPage);
        server_.Serve(QStringLiteral("/alert.htm"), kHtml, kAlertPage);
        // The 401 status with a Basic challenge makes the browser ask for a name and password.
        server_.Serve(QStringLiteral("/private.htm"),
                       {kHtml, "<title>denied</title>", "401 Unauthorized",
                        "WWW-Authenticate: Basic realm=\"banner\"\r\n"});
        // The content type, not the ending of the path, is what makes this something other than an
        // HTML page.
        server_.Serve(QStringLiteral("/data.xml"), "application/xml",
                       "<?xml version=\"1.0\"?><banner><item>not a web page</item></banner>");
        // Recording replaces the real box, which would wait for a click that no test gives. The
        // handler captures this object, so cleanupTestCase() has to remove it before the object
        // goes.
        sortwell::banner::SetErrorBox(
            [this](QWidget*, const QString& caption, const QString& text) {
                boxes_.append({caption, text});
            });
    }

    void cleanupTestCase() { sortwell::banner::SetErrorBox({}); }

    // Runs before each test. Qt Test does not run the test itself when a check in here fails, so
    // the tests can rely on a browser, a loaded page and an empty sink.
    void init() {
        sink_.calls.clear();
        boxes_.clear();
        host_ = std::make_unique<QWidget>();
        host_->resize(640, 480);
        banner_ = new BannerView();
        // Connected before the host is shown, because painting the host is what lets the browser
        // start.
        QSignalSpy started(banner_, &BannerView::browserStarted);
        QCOMPARE(banner_->Create(host_.get(), 1), 0);
        banner_->SetSink(&sink_);
        banner_->SetShowBorder(false);
        // With the menu off, right presses go to the sink instead of the page. The test that needs
        // them in the page turns it on again.
        banner_->SetContextMenu(false);
        // The tests use fixed points up to (300, 380), which have to lie inside this area.
        banner_->setGeometry(0, 0, 600, 400);
        host_->show();
        QVERIFY(QTest::qWaitForWindowExposed(host_.get()));
        QTRY_COMPARE_WITH_TIMEOUT(started.size(), 1, kTimeoutMs);
        // browserStarted is also emitted when no browser could be started, so its arrival alone
        // proves nothing.
        QVERIFY2(banner_->Browser() != nullptr, "the browser module did not load");
        QVERIFY(LoadPage(QStringLiteral("/banner.htm")));
        QCOMPARE(sink_.calls, QStringList{Loaded(QStringLiteral("/banner.htm"))});
        // A loaded page does not take input at once, and a click sent too early could be lost.
        QVERIFY(sortwell::testing::WaitUntilThePageTakesInput(banner_->Browser(), InputWidget()));
        // Drops the report of the banner page's load, so that the tests list just the calls they
        // cause.
        sink_.calls.clear();
    }

    void cleanup() { host_.reset(); }

    // Uses a host of its own, because the fixture's host has been shown and its browser already
    // runs.
    void browserStartsOnlyAfterTheHostIsPainted() {
        QWidget host;
        auto* banner = new BannerView();
        // The id 7 differs from the fixture's 1, so the check at the end cannot pass by mixing up
        // the two panes.
        banner->Create(&host, 7);
        banner->Navigate(server_.Url(QStringLiteral("/banner.htm")).toString());
        // Whatever Create and Navigate queued has run: none of it starts the browser.
        QEventLoop events;
        // Stops when no event is left, or after 100 rounds in case something keeps posting new
        // ones.
        for (int round = 0; round < 100 && events.processEvents(QEventLoop::AllEvents); ++round) {
        }
        QVERIFY(banner->Browser() == nullptr);
        // The address is kept although nothing can load it yet. Once the host is shown, the
        // browser starts and goes there without a second Navigate.
        QCOMPARE(banner->Url(), server_.Url(QStringLiteral("/banner.htm")).toString());

        QSignalSpy completed(banner, &BannerView::documentCompleted);
        host.show();
        QVERIFY(completed.wait(kTimeoutMs));
        QCOMPARE(completed.first().first().toString(),
                 server_.Url(QStringLiteral("/banner.htm")).toString());
        QCOMPARE(banner->GetDlgCtrlID(), 7u);
    }

    void whereTheSandboxCannotRunThePaneStaysEmpty() {
        if (sortwell::banner::BrowserSandboxCanRun()) QSKIP("the sandbox can run here");
        // With its sandbox on, the browser would end the whole program: it is not started.
        sortwell::testing::ScopedEnvironment sandbox("QTWEBENGINE_DISABLE_SANDBOX", QByteArray());
        // A new host and pane are needed, since the starting of the browser is what is tested. The
        // guard above clears the variable for them and puts the old value back at the end.
        QWidget host;
        auto* banner = new BannerView();
        QSignalSpy started(banner, &BannerView::browserStarted);
        banner->Create(&host, 1);
        banner->Navigate(server_.Url(QStringLiteral("/banner.htm")).toString());
        host.show();
        // The signal still comes although nothing was started, so the test can wait for the
        // decision instead of a fixed time.
        QTRY_COMPARE_WITH_TIMEOUT(started.size(), 1, kTimeoutMs);
        QVERIFY(banner->Browser() == nullptr);
    }

    void pageFillsThePaneWithoutScrollBars() {
        QWidget* browser = banner_->Browser()->Widget();
        QCOMPARE(browser->geometry(), banner_->rect());
        banner_->resize(425, 59);
        // Compared without waiting: the browser's widget has to follow within the resize itself.
        QCOMPARE(browser->geometry(), QRect(0, 0, 425, 59));
        QVERIFY(banner_->Document().Document().has_value());
        QCOMPARE(banner_->Document().Document()->title, QStringLiteral("banner"));

        // The page is taller than the pane: a scroll bar would take width from the page.
        const QString scrollBarWidth =
            QStringLiteral("window.innerWidth - document.documentElement.clientWidth");
        // innerWidth includes a vertical scroll bar and clientWidth does not, so the difference is
        // the width of the bar.
        QCOMPARE(RunScript(scrollBarWidth).toInt(), 0);
        // The opposite case shows that the measurement works: with the border on, the block of
        // 3000 pixels in a pane 59 high must bring out a scroll bar.
        banner_->SetShowBorder(true);
        QVERIFY(LoadPage(QStringLiteral("/banner.htm")));
        QVERIFY(RunScript(scrollBarWidth).toInt() > 0);
    }

    // The first column is the id of a link in the banner page, the second the text the sink must
    // get. For "mixed" the address is QzR:Show%20More: the prefix matches in any case, and %20
    // stays encoded.
    void commandAddressesAreCancelledAndHandedOver_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("command");
        QTest::newRow("qzr:refresh") << "refresh"
                                     << "refresh";
        QTest::newRow("prefix alone") << "bare"
                                      << "";
        QTest::newRow("mixed case") << "mixed"
                                    << "Show%20More";
    }
    void commandAddressesAreCancelledAndHandedOver() {
        QFETCH(QString, link);
        QFETCH(QString, command);
        // A click by script is enough here: unlike pop-ups, commands need no gesture of the user.
        Click(link);
        QTRY_COMPARE_WITH_TIMEOUT(sink_.calls, QStringList{"command:" + command}, kTimeoutMs);
        // The wait above ends at the first match and would miss a second report of the same
        // command. The barrier lets such a report arrive before the list is compared again.
        QVERIFY(PassBarrier());
        QCOMPARE(sink_.calls, QStringList{"command:" + command});
        // The address is checked from both sides, in the browser object and in the page's own
        // location, because a cancelled navigation must change neither.
        QCOMPARE(banner_->Browser()->Url(), server_.Url(QStringLiteral("/banner.htm")));
        QCOMPARE(RunScript(QStringLiteral("location.pathname")).toString(),
                 QStringLiteral("/banner.htm"));
    }

    void addressShorterThanThePrefixIsAnOrdinaryNavigation() {
        // This spy starts after the load in init(), so it counts just the navigation from the
        // link.
        QSignalSpy completed(banner_, &BannerView::documentCompleted);
        Click(QStringLiteral("short"));
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, kTimeoutMs);
        QCOMPARE(sink_.calls, QStringList{Loaded(QStringLiteral("/QZ"))});
        QCOMPARE(banner_->Document().Document()->title, QStringLiteral("QZ"));
    }

    void popUpLinksClickedOneAfterAnotherBothReachTheSink() {
        MouseClick(QStringLiteral("pop1"));
        // Waiting for the first report before the second click keeps the two requests apart and
        // their order certain.
        QTRY_COMPARE_WITH_TIMEOUT(sink_.calls.size(), 1, kTimeoutMs);
        MouseClick(QStringLiteral("pop2"));
        QTRY_COMPARE_WITH_TIMEOUT(sink_.calls.size(), 2, kTimeoutMs);
        QCOMPARE(
            sink_.calls,
            (QStringList{"open:" + server_.Url(QStringLiteral("/one.htm")).toString() + ":1",
                         "open:" + server_.Url(QStringLiteral("/two.htm")).toString() + ":1"}));
        // Handed on, not loaded: neither in the pane nor in the hidden window.
        QVERIFY(!server_.Requested().contains(QStringLiteral("/one.htm")));
        QVERIFY(!server_.Requested().contains(QStringLiteral("/two.htm")));
        QCOMPARE(banner_->Browser()->Url(), server_.Url(QStringLiteral("/banner.htm")));
        QVERIFY(banner_->PopUpRedirect() != nullptr);
    }

    void popUpsComeOnlyFromClicksAndOneAtATime() {
        QVERIFY(LoadPage(QStringLiteral("/popups.htm")));
        // The new page needs its own wait; the one in init() was for the page it replaced.
        QVERIFY(sortwell::testing::WaitUntilThePageTakesInput(banner_->Browser(), InputWidget()));
        sink_.calls.clear();
        // The timer's windows are dropped without a word.
        QTRY_VERIFY_WITH_TIMEOUT(RunScript(QStringLiteral("window.timerOpens")).toInt() >= 5,
                                 kTimeoutMs);
        // The timer has to stop before the real clicks. A click lets the page open windows for a
        // short time, and a timer's request in that time could pass for the user's.
        RunScript(QStringLiteral("clearInterval(window.timer); true"));
        // A pop-up link clicked afterwards still opens; the pane hands the requests on in order,
        // so nothing of the timer's can come after it.
        MouseClick(QStringLiteral("after"));
        QTRY_COMPARE_WITH_TIMEOUT(sink_.calls, QStringList{Opened(QStringLiteral("/after.htm"))},
                                  kTimeoutMs);
        // One click, two windows asked for: the first one opens.
        MouseClick(QStringLiteral("twice"));
        QTRY_COMPARE_WITH_TIMEOUT(sink_.calls.size(), 2, kTimeoutMs);
        // A click on a known link closes the sequence: since requests are handed on in order, a
        // report of /click2.htm would have to stand before this one.
        MouseClick(QStringLiteral("after"));
        QTRY_COMPARE_WITH_TIMEOUT(sink_.calls.size(), 3, kTimeoutMs);
        QCOMPARE(sink_.calls, (QStringList{Opened(QStringLiteral("/after.htm")),
                                            Opened(QStringLiteral("/click1.htm")),
                                            Opened(QStringLiteral("/after.htm"))}));
        // None of the addresses may have been fetched, whether the request was reported or
        // dropped.
        for (const char* path : {"/timer.htm", "/click1.htm", "/click2.htm", "/after.htm"})
            QVERIFY2(!server_.Requested().contains(QLatin1String(path)), path);
    }

    void popUpLinksClickedByScriptOpenNothing() {
        Click(QStringLiteral("pop1"));
        // The real click follows the scripted one on purpose. When /two.htm is reported, a report
        // of /one.htm would already be in the list.
        MouseClick(QStringLiteral("pop2"));
        QTRY_COMPARE_WITH_TIMEOUT(sink_.calls.size(), 1, kTimeoutMs);
        QCOMPARE(sink_.calls, QStringList{Opened(QStringLiteral("/two.htm"))});
    }

    // The new window decides, not the prefix: the address is reported as a pop-up with its prefix
    // intact, so "qzr:from-popup" becomes "open:qzr:from-popup:1". DialogBannerSink refuses to
    // open such an address.
    void commandAddressInANewWindowIsNotACommand() {
        MouseClick(QStringLiteral("popcmd"));
        QTRY_COMPARE_WITH_TIMEOUT(sink_.calls, QStringList{"open:qzr:from-popup:1"}, kTimeoutMs);
        QCOMPARE(banner_->Browser()->Url(), server_.Url(QStringLiteral("/banner.htm")));
    }

    void laterNavigationOfAnOpenedWindowReachesNobody() {
        MouseClick(QStringLiteral("opener"));
        QTRY_COMPARE_WITH_TIMEOUT(sink_.calls.size(), 1, kTimeoutMs);
        // The button keeps the returned window in window.opened, which the script below uses to
        // send that window elsewhere.
        QCOMPARE(sink_.calls.first(),
                 "open:" + server_.Url(QStringLiteral("/first.htm")).toString() + ":1");
        // The second navigation of that window loads unseen in the hidden window.
        RunScript(QStringLiteral("window.opened.location.href = '/second.htm'; true"));
        // The hidden window counts a navigation when it decides it, where a report would be made.
        QTRY_COMPARE_WITH_TIMEOUT(banner_->PopUpRedirect()->Navigations(), 2u, kTimeoutMs);
        // Unlike the first address, which was handed on, the second is really fetched from the
        // server.
        QTRY_VERIFY_WITH_TIMEOUT(server_.Requested().contains(QStringLiteral("/second.htm")),
                                 kTimeoutMs);
        // The barrier orders the navigations of the pane's own page and not those of the hidden
        // window, which is why the count of 2 was awaited first.
        QVERIFY(PassBarrier());
        QCOMPARE(sink_.calls.size(), 1);
        QCOMPARE(banner_->Browser()->Url(), server_.Url(QStringLiteral("/banner.htm")));
    }

    void framesLoadWithoutReportsAndTheirCommandsAreCaught() {
        QVERIFY(LoadPage(QStringLiteral("/frames.htm")));
        // A frame's initial blank document also calls itself complete, so the request for the
        // inner page is awaited before its state is read.
        QTRY_VERIFY_WITH_TIMEOUT(server_.Requested().contains(QStringLiteral("/inner.htm")),
                                 kTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(
            RunScript(QStringLiteral("document.getElementById('inner').contentDocument"
                                     ".readyState"))
                .toString(),
            QStringLiteral("complete"), kTimeoutMs);
        QVERIFY(PassBarrier());
        // The outer page is reported once. The frame's load adds no report and does not replace
        // the document held.
        QCOMPARE(sink_.calls, QStringList{Loaded(QStringLiteral("/frames.htm"))});
        QCOMPARE(banner_->Document().Document()->title, QStringLiteral("frames"));

        sink_.calls.clear();
        RunScript(QStringLiteral(
            "document.getElementById('inner').contentDocument.getElementById('cmd').click()"));
        QTRY_COMPARE_WITH_TIMEOUT(sink_.calls, QStringList{"command:from-frame"}, kTimeoutMs);
        // The cancelled command must leave the frame where it was, just as it does for the main
        // page.
        QCOMPARE(RunScript(QStringLiteral(
                               "document.getElementById('inner').contentWindow.location.pathname"))
                     .toString(),
                 QStringLiteral("/inner.htm"));
    }

    void pageWithoutAnHtmlDocumentGivesTheErrorBox() {
        QVERIFY(LoadPage(QStringLiteral("/data.xml")));
        // The load is reported whatever the document turns out to be. The document check and its
        // error box come on top of that.
        QCOMPARE(sink_.calls, QStringList{Loaded(QStringLiteral("/data.xml"))});
        QCOMPARE(boxes_.size(), 1);
        QCOMPARE(boxes_[0].caption, QStringLiteral("JScripCall error"));
        QCOMPARE(boxes_[0].text,
                 QStringLiteral("JSCall Error:\nFailed to get HTML document COM object"));
        QVERIFY(!banner_->Document().Document().has_value());

        // The next page is held again; the old error text stays.
        QVERIFY(LoadPage(QStringLiteral("/banner.htm")));
        // The count stays at 1: a page that passes the check shows no box, even though the old
        // error text is still there.
        QCOMPARE(boxes_.size(), 1);
        QCOMPARE(banner_->Document().Document()->title, QStringLiteral("banner"));
        QCOMPARE(banner_->Document().GetErrorText(),
                 QStringLiteral("JSCall Error:\nFailed to get HTML document COM object"));
    }

    // An empty title means that the title is not compared, which spares the second row from
    // reading a document it may not have.
    void pageBoxesAreNeverShown_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        // The script runs on past every box: confirm answers no, prompt gives nothing.
        QTest::newRow("alert, confirm and prompt") << "/alert.htm"
                                                   << "after false null";
        // Unanswered, the request for a password leaves the browser's own page.
        QTest::newRow("password request") << "/private.htm"
                                          << "";
    }
    void pageBoxesAreNeverShown() {
        QFETCH(QString, path);
        QFETCH(QString, title);
        // That the load completes at all is part of the test: a box waiting for an answer would
        // hold up the script and run into the time limit.
        QVERIFY(LoadPage(path));
        if (!title.isEmpty()) QCOMPARE(banner_->Document().Document()->title, title);
        // The browser's own window is embedded in the pane: not a window on the screen.
        for (QWidget* widget : QApplication::topLevelWidgets())
            QVERIFY2(!widget->isVisible() || widget == host_.get() ||
                         (widget->windowHandle() && widget->windowHandle()->parent()),
                     qPrintable(widget->metaObject()->className()));
        QVERIFY(boxes_.isEmpty());
    }

    // Offline: the pane shows the window's own background, no error page of the browser; the
    // next page that loads shows again.
    void unreachablePageLeavesThePaneEmpty() {
        QTcpServer closed;
        // Port 0 lets the system pick a free one. Closing the server again leaves an address on
        // this machine where nobody answers.
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        // Has to be read before close(), since a server that no longer listens has no port to
        // give.
        const quint16 port = closed.serverPort();
        closed.close();
        const QString url = QStringLiteral("http://127.0.0.1:%1/listworks/ad.htm").arg(port);
        QSignalSpy completed(banner_, &BannerView::documentCompleted);
        banner_->Navigate(url);
        // A failed load completes too, with a report to the sink but without an error box.
        QVERIFY(completed.wait(kTimeoutMs));
        QVERIFY(sink_.calls.size() == 1 && sink_.calls[0].startsWith("loaded:"));
        QVERIFY(boxes_.isEmpty());
        // The pane still names the address it was asked for, although nothing from there is shown.
        QCOMPARE(banner_->Url(), url);

        auto* browserWindow = banner_->findChild<QWidget*>(QStringLiteral("bannerBrowserWindow"));
        QVERIFY(browserWindow != nullptr);
        // The browser's window is hidden rather than removed, so the pane's own background shows
        // through and the same window can serve the next page.
        QVERIFY(!browserWindow->isVisible());
        const QImage pane = host_->grab(banner_->geometry()).toImage();
        const QColor background = host_->palette().color(QPalette::Window);
        // Samples every seventh pixel both ways. At one pixel per unit the pane of 600 by 400
        // gives 86 columns and 58 rows, enough to catch text or a picture.
        for (int y = 0; y < pane.height(); y += 7)
            for (int x = 0; x < pane.width(); x += 7)
                QCOMPARE(pane.pixelColor(x, y), background);

        QVERIFY(LoadPage(QStringLiteral("/banner.htm")));
        // Looks at the pointer found before: the window that was hidden must come back, not a new
        // one in its place.
        QVERIFY(browserWindow->isVisible());
        QCOMPARE(banner_->Document().Document()->title, QStringLiteral("banner"));
    }

    void rightButtonPressAndDoubleClickAreConsumed() {
        QWidget* input = InputWidget();
        QVERIFY(input != nullptr);
        QTest::mousePress(input, Qt::RightButton, {}, QPoint(20, 30));
        QTest::mouseRelease(input, Qt::RightButton, {}, QPoint(20, 30));
        // The double click is built by hand so that it arrives alone. QTest::mouseDClick would add
        // presses and releases, and a further press would add a report.
        QMouseEvent doubleClick(QEvent::MouseButtonDblClick, QPointF(40, 50),
                                input->mapToGlobal(QPointF(40, 50)), Qt::RightButton,
                                Qt::RightButton, {});
        QApplication::sendEvent(input, &doubleClick);
        // A left click afterwards shows when the page has seen everything before it.
        QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(300, 380));
        QTRY_VERIFY_WITH_TIMEOUT(PageLog().contains(QStringLiteral("mouseup0")), kTimeoutMs);

        QCOMPARE(sink_.calls, (QStringList{"right:20,30", "right:40,50"}));
        // Read after the left release has arrived, so it holds whatever the page received from the
        // right button before.
        const QStringList log = PageLog();
        QVERIFY2(!log.contains(QStringLiteral("mousedown2")), qPrintable(log.join(' ')));
        QVERIFY2(!log.contains(QStringLiteral("contextmenu2")), qPrintable(log.join(' ')));
        // The release is not the banner's to take.
        QVERIFY2(log.contains(QStringLiteral("mouseup2")), qPrintable(log.join(' ')));
    }

    void rightButtonReachesThePageWithTheContextMenuOn() {
        // Set on a pane that is already running, so the change has to work for the next press
        // without a new load.
        banner_->SetContextMenu(true);
        QWidget* input = InputWidget();
        QTest::mousePress(input, Qt::RightButton, {}, QPoint(20, 30));
        QTest::mouseRelease(input, Qt::RightButton, {}, QPoint(20, 30));
        QTRY_VERIFY_WITH_TIMEOUT(PageLog().contains(QStringLiteral("mousedown2")), kTimeoutMs);
        // The press goes either to the page or to the sink, not to both.
        QVERIFY(sink_.calls.isEmpty());
        // Whatever menu the browser opened goes away with the view.
    }

    void withoutASinkCommandsAreStillCancelledAndClicksConsumed() {
        // From here on no report can be waited for, so the test watches the hidden window's count
        // and the page's log instead.
        banner_->SetSink(nullptr);
        Click(QStringLiteral("refresh"));
        MouseClick(QStringLiteral("pop1"));
        // The hidden window may not exist yet, so the pointer is tested first. A count of 1 shows
        // that the pop-up was dealt with although nobody was told.
        QTRY_VERIFY_WITH_TIMEOUT(
            banner_->PopUpRedirect() != nullptr && banner_->PopUpRedirect()->Navigations() == 1,
            kTimeoutMs);
        QWidget* input = InputWidget();
        QTest::mousePress(input, Qt::RightButton, {}, QPoint(20, 30));
        QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(300, 380));
        QTRY_VERIFY_WITH_TIMEOUT(PageLog().contains(QStringLiteral("mouseup0")), kTimeoutMs);
        QVERIFY(!PageLog().contains(QStringLiteral("mousedown2")));
        // The refresh link was clicked at the start. The unchanged path shows that the command was
        // cancelled even without a receiver.
        QCOMPARE(RunScript(QStringLiteral("location.pathname")).toString(),
                 QStringLiteral("/banner.htm"));
        QVERIFY(!server_.Requested().contains(QStringLiteral("/one.htm")));
        // The fixture's sink was detached, not destroyed, so an entry here would mean that the
        // pane still used the old pointer.
        QVERIFY(sink_.calls.isEmpty());
    }
};

// RunBrowserTests takes the place of QTEST_MAIN and receives the command line, so a single test
// can still be chosen by name.
int main(int argc, char** argv) {
    return sortwell::testing::RunBrowserTests<BannerViewTest>(argc, argv);
}

#include "banner_view_test.moc"
