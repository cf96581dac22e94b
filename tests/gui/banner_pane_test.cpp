// The banner's parts that need no browser: the document holder, command addresses, the banner
// page's address, the window's answer to pop-up links, and the pane itself when the browser
// module is absent.
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QSignalSpy>
#include <QtTest>

#include "address_tool_dlg.h"
#include "banner_doubles.h"
#include "banner_sink_impl.h"
#include "banner_view.h"
#include "command_address.h"
#include "gui_doubles.h"
#include "page_document.h"
#include "web_host.h"

using sortwell::testing::DesktopDoubles;
using sortwell::testing::RecordingBannerSink;
using sortwell::testing::ScopedEnvironment;

namespace {

PageDocumentInfo HtmlPage(const QString& title) {
    return {true, QStringLiteral("http://127.0.0.1/") + title, title, QStringLiteral("text/html")};
}

}  // namespace

// Qt Test runs the private slots in the order they are declared, and a slot whose name ends in
// _data supplies the rows for the slot it is named after. The class has no members: a test builds
// its own objects, and environment changes end with the scope that made them.
class BannerPaneTest : public QObject {
    Q_OBJECT

  private slots:
    // One holder goes through all the steps, so their order matters: what a step expects to find
    // held, or left as error text, comes from the step before it.
    void pageDocumentKeepsOnlyHtmlDocuments() {
        PageDocument holder;
        QVERIFY(!holder.Document().has_value());
        QCOMPARE(holder.GetErrorText(), QString());

        QVERIFY(holder.SetDocument(HtmlPage(QStringLiteral("first"))));
        QCOMPARE(holder.Document()->title, QStringLiteral("first"));

        // No document at all: the one held stays.
        QVERIFY(!holder.SetDocument(std::nullopt));
        QCOMPARE(holder.GetErrorText(), QStringLiteral("JSCall Error:\nNULL pointer"));
        QCOMPARE(holder.Document()->title, QStringLiteral("first"));

        // A document that is not HTML: nothing is held any more.
        PageDocumentInfo xml{false, QStringLiteral("http://127.0.0.1/a.xml"), QString(),
                             QStringLiteral("application/xml")};
        // Unlike the missing document above, this one replaces what was held with nothing, so
        // "first" is gone afterwards.
        QVERIFY(!holder.SetDocument(xml));
        QCOMPARE(holder.GetErrorText(),
                 QStringLiteral("JSCall Error:\nFailed to get HTML document COM object"));
        QVERIFY(!holder.Document().has_value());

        // Success holds the new page but leaves the last error text.
        QVERIFY(holder.SetDocument(HtmlPage(QStringLiteral("second"))));
        QCOMPARE(holder.Document()->title, QStringLiteral("second"));
        QCOMPARE(holder.GetErrorText(),
                 QStringLiteral("JSCall Error:\nFailed to get HTML document COM object"));
    }

    // The prefix has four characters including the colon. It must stand at the very start, in
    // upper or lower case, and the text after it keeps its own case.
    void commandText_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("isCommand");
        QTest::addColumn<QString>("text");
        QTest::newRow("command") << "qzr:refresh" << true << "refresh";
        QTest::newRow("upper case") << "QZR:refresh" << true << "refresh";
        QTest::newRow("mixed case keeps the text") << "qZr:Open/Page" << true << "Open/Page";
        // An empty command is still a command: the result holds an empty string, which differs
        // from holding no value.
        QTest::newRow("prefix alone") << "QZR:" << true << "";
        QTest::newRow("shorter than the prefix") << "QZ" << false << "";
        QTest::newRow("prefix without colon") << "qzr" << false << "";
        QTest::newRow("empty") << "" << false << "";
        QTest::newRow("web address") << "http://qzr:refresh" << false << "";
        // The leading space is not trimmed away, so the prefix starts one character too late to
        // count.
        QTest::newRow("prefix later") << " qzr:x" << false << "";
    }
    void commandText() {
        QFETCH(QString, address);
        QFETCH(bool, isCommand);
        QFETCH(QString, text);
        const std::optional<QString> command = BannerCommandText(address);
        QCOMPARE(command.has_value(), isCommand);
        // Without a command there is no value to read, and dereferencing the empty optional would
        // be undefined.
        if (isCommand) QCOMPARE(*command, text);
    }

    void bannerPageAddress_data() {
        QTest::addColumn<QByteArray>("bannerUrl");
        QTest::addColumn<QByteArray>("webHost");
        QTest::addColumn<QString>("expected");
        // A null QByteArray makes ScopedEnvironment clear the variable, so this row runs without
        // an override even if the shell that started the tests had set one.
        QTest::newRow("on the web host") << QByteArray() << QByteArray("ads.example.org")
                                         << "http://ads.example.org/listworks/ad.htm";
        QTest::newRow("whole address from the environment")
            << QByteArray("http://127.0.0.1:8080/test.htm") << QByteArray("ads.example.org")
            << "http://127.0.0.1:8080/test.htm";
        // QByteArray("") is empty but not null, so here the variable is set to an empty value
        // rather than cleared. The address must still be built from the web host.
        QTest::newRow("empty override is no override")
            << QByteArray("") << QByteArray("h.example") << "http://h.example/listworks/ad.htm";
    }
    void bannerPageAddress() {
        QFETCH(QByteArray, bannerUrl);
        QFETCH(QByteArray, webHost);
        QFETCH(QString, expected);
        // Both guards need names: an unnamed temporary would put the old value back at the end of
        // its own statement, before the address is read.
        ScopedEnvironment banner("SORTWELL_BANNER_URL", bannerUrl);
        ScopedEnvironment host("SORTWELL_WEB_HOST", webHost);
        QCOMPARE(sortwell::ui::BannerPageUrl(), expected);
    }

    void windowOpensOnlyWebAddresses_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opened");
        QTest::newRow("http") << "http://www.example.com/offer.htm" << true;
        QTest::newRow("https") << "https://www.example.com/offer.htm?a=1" << true;
        // QUrl turns the scheme and the host into lower case when it parses, so a check on the
        // parsed address meets "http" here as well.
        QTest::newRow("upper-case scheme") << "HTTP://WWW.EXAMPLE.COM/" << true;
        QTest::newRow("command address") << "qzr:refresh" << false;
        QTest::newRow("local file") << "file:///etc/passwd" << false;
        QTest::newRow("mail") << "mailto:someone@example.com" << false;
        QTest::newRow("script") << "javascript:alert(1)" << false;
        // The scheme alone is not enough: three slashes leave the host empty.
        QTest::newRow("no host") << "http:///path" << false;
        // Without a scheme QUrl reads the whole text as a relative path, so there is neither a
        // scheme nor a host.
        QTest::newRow("no scheme") << "www.example.com" << false;
        QTest::newRow("empty") << "" << false;
    }
    void windowOpensOnlyWebAddresses() {
        QFETCH(QString, url);
        QFETCH(bool, opened);
        // The double must be there before the sink is used, because it records what would
        // otherwise reach the real desktop.
        DesktopDoubles desktop;
        DialogBannerSink sink;
        sink.OnBannerOpenUrl(url, 1);
        QCOMPARE(desktop.opener.opened.size(), opened ? 1 : 0);
        if (opened) QCOMPARE(desktop.opener.opened[0], QUrl(url));
        // The other reports ask nothing of the window.
        sink.OnBannerCommand(QStringLiteral("refresh"));
        // The same address arrives as a load report, so the http rows show that it is the kind of
        // report, not the address, that opens something.
        sink.OnBannerLoaded(url, 1);
        sink.OnBannerRightClick(1, 2);
        QCOMPARE(desktop.opener.opened.size(), opened ? 1 : 0);
        QVERIFY(desktop.boxes.shown.isEmpty());
    }

    // The module path names no file, so no browser can start, and the window's layout is tested on
    // its own.
    void windowPlacesThePaneInItsLowerLeft() {
        ScopedEnvironment module("SORTWELL_BROWSER_MODULE", "/nonexistent/libsortwell-browser.so");
        ScopedEnvironment banner("SORTWELL_BANNER_URL", "http://127.0.0.1:9/ad.htm");
        DesktopDoubles desktop;
        AddressToolDlg dialog;
        auto* pane = dialog.findChild<BannerView*>(QStringLiteral("bannerView"));
        QVERIFY(pane != nullptr);
        QCOMPARE(pane->parentWidget(), &dialog);
        QCOMPARE(pane->GetDlgCtrlID(), 1u);
        QCOMPARE(pane->Url(), QStringLiteral("http://127.0.0.1:9/ad.htm"));
        // The spy is connected before the window is shown, since a signal emitted earlier would
        // not be counted.
        QSignalSpy started(pane, &BannerView::browserStarted);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // The pane hangs from the bottom edge: in a window 480 high its top is at 395, and with a
        // height of 59 it ends 26 above the edge.
        QCOMPARE(pane->geometry(), QRect(15, dialog.height() - 85, 425, 59));
        QVERIFY(pane->isVisible());
        // Without the browser module the pane stays empty and the window works on.
        QTRY_COMPARE_WITH_TIMEOUT(started.size(), 1, 20000);
        // browserStarted arrives even when there is no browser. It marks the end of the attempt,
        // and Browser() tells how the attempt went.
        QVERIFY(pane->Browser() == nullptr);
        QVERIFY(desktop.boxes.shown.isEmpty());
        dialog.reject();
    }

    void withoutOpenGlThePaneStaysEmptyAndTheProgramRuns() {
        if (qEnvironmentVariableIsEmpty("SORTWELL_BROWSER_MODULE"))
            QSKIP("built without the browser module");
        // The probe finds out whether this display can create an OpenGL context. The case makes
        // sense only where it cannot.
        QOpenGLContext probe;
        if (probe.create()) QSKIP("this display has OpenGL");
        // Started without OpenGL, the browser would end the whole program.
        QWidget host;
        auto* pane = new BannerView();
        QSignalSpy started(pane, &BannerView::browserStarted);
        pane->Create(&host, 1);
        pane->Navigate(QStringLiteral("http://127.0.0.1:9/ad.htm"));
        host.show();
        QTRY_COMPARE_WITH_TIMEOUT(started.size(), 1, 20000);
        QVERIFY(pane->Browser() == nullptr);
    }

    void paneConsumesRightPressesOnlyWithTheContextMenuOff() {
        // With no browser inside it, the pane itself receives the mouse events sent below.
        ScopedEnvironment module("SORTWELL_BROWSER_MODULE", "/nonexistent/libsortwell-browser.so");
        QWidget host;
        auto* pane = new BannerView();
        pane->Create(&host, 1);
        pane->setGeometry(0, 0, 100, 50);
        RecordingBannerSink sink;
        pane->SetSink(&sink);
        // Sends the event straight to the pane and returns true if it was both handled and
        // accepted. sendEvent works synchronously, so the sink's calls are complete when it
        // returns.
        const auto send = [pane](QEvent::Type type, Qt::MouseButton button, QPoint at) {
            QMouseEvent event(type, QPointF(at), pane->mapToGlobal(QPointF(at)), button, button,
                              {});
            return QApplication::sendEvent(pane, &event) && event.isAccepted();
        };
        // With the menu on, nothing is taken.
        send(QEvent::MouseButtonPress, Qt::RightButton, {5, 6});
        QVERIFY(sink.calls.isEmpty());

        pane->SetContextMenu(false);
        QVERIFY(send(QEvent::MouseButtonPress, Qt::RightButton, {5, 6}));
        // The point lies three pixels left of the pane. It is reported as it stands, not clamped
        // to the edge.
        QVERIFY(send(QEvent::MouseButtonDblClick, Qt::RightButton, {-3, 40}));
        // Neither a release nor a left press may add a call, so their results are not looked at
        // and the list below holds just two entries.
        send(QEvent::MouseButtonRelease, Qt::RightButton, {5, 6});
        send(QEvent::MouseButtonPress, Qt::LeftButton, {5, 6});
        QCOMPARE(sink.calls, (QStringList{"right:5,6", "right:-3,40"}));

        // The sink is declared after the host and so is destroyed before it. From here on the pane
        // no longer points to it, yet it must go on consuming the press.
        pane->SetSink(nullptr);
        QVERIFY(send(QEvent::MouseButtonPress, Qt::RightButton, {5, 6}));
        QCOMPARE(sink.calls.size(), 2);
    }
};

// Supplies main() with an application object and runs the slots. The .moc file has to be included
// after the class, because Q_OBJECT is used in a .cpp file.
QTEST_MAIN(BannerPaneTest)

#include "banner_pane_test.moc"
