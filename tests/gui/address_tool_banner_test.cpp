// The main window with its banner against a local page: the browser starts after the window's
// first paint, and pop-up links reach the desktop's browser only when they are web addresses.
#include <QAccessible>
#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include "address_tool_dlg.h"
#include "banner_doubles.h"
#include "banner_view.h"
#include "browser_test_setup.h"
#include "error_box.h"
#include "gui_doubles.h"
#include "local_http_server.h"
#include "redirect_view.h"

using sortwell::testing::DesktopDoubles;
using sortwell::testing::LocalHttpServer;

namespace {

// Upper bound in milliseconds for the waits on the browser. A wait returns as soon as its
// condition holds, so a generous value costs time only in a run that fails.
constexpr int kTimeoutMs = 20000;

// Ordinary literals: the meta-object compiler misreads "//" inside raw strings.
const QByteArray kAdPage =
    "<!doctype html>\n"
    "<html><head><title>ad</title></head><body style=\"margin:0\">\n"
    "<a id=\"offer\" href=\"/offer.htm\" target=\"_blank\">offer</a>\n"
    "<a id=\"secure\" href=\"https://shop.example.com/\" target=\"_blank\">shop</a>\n"
    "<a id=\"popcmd\" href=\"qzr:popup\" target=\"_blank\">popup command</a>\n"
    "<a id=\"refresh\" href=\"qzr:refresh\">refresh</a>\n"
    "</body></html>";

}  // namespace

class AddressToolBannerTest : public QObject {
    Q_OBJECT

  private:
    // Belongs to the test object, so it outlives both tests, and the page registered once in
    // initTestCase() can be fetched by both.
    LocalHttpServer server_;

  private slots:
    void initTestCase() {
        QVERIFY(server_.Listening());
        server_.Serve(QStringLiteral("/listworks/ad.htm"), "text/html", kAdPage);
    }

    void popUpLinksOpenInTheDesktopBrowserWhenTheyAreWebAddresses() {
        // Declared before the window, so the address is in place when the window is built, and,
        // since locals are destroyed in reverse order, still there when it goes.
        sortwell::testing::ScopedEnvironment bannerUrl(
            "SORTWELL_BANNER_URL", server_.Url(QStringLiteral("/listworks/ad.htm")).toEncoded());
        DesktopDoubles desktop;
        QStringList errorBoxes;
        // Collects the texts that would have appeared in a box, so that the check near the end can
        // tell that none was raised.
        sortwell::banner::SetErrorBox(
            [&errorBoxes](QWidget*, const QString&, const QString& text) { errorBoxes << text; });
        AddressToolDlg dialog;
        auto* banner = dialog.findChild<BannerView*>(QStringLiteral("bannerView"));
        QVERIFY(banner != nullptr);
        QVERIFY(banner->Browser() == nullptr);

        // The spy is attached before show(), because the load can begin only after that; attached
        // later it could miss the one signal being counted.
        QSignalSpy completed(banner, &BannerView::documentCompleted);
        dialog.show();
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, kTimeoutMs);
        QCOMPARE(completed.first().first().toString(),
                 server_.Url(QStringLiteral("/listworks/ad.htm")).toString());
        // The banner hangs from the window's bottom edge: its top lies 85 pixels above it and it
        // is 59 high, which leaves 26 pixels below.
        QCOMPARE(banner->geometry(), QRect(15, dialog.height() - 85, 425, 59));

        // Mouse events have to go to the widget that takes the browser's input, which is the focus
        // proxy and not the browser widget itself.
        QWidget* input = banner->Browser()->Widget()->focusProxy();
        QVERIFY(sortwell::testing::WaitUntilThePageTakesInput(banner->Browser(), input));
        const auto click = [banner, input](const char* id) {
            sortwell::testing::ClickElement(banner->Browser(), input, QLatin1String(id));
        };
        // Each pop-up link is handed on before the next one is clicked.
        click("offer");
        QTRY_COMPARE_WITH_TIMEOUT(desktop.opener.opened.size(), 1, kTimeoutMs);
        QVERIFY(banner->PopUpRedirect() != nullptr);
        // The spy starts after the first link, so its count runs one behind: "secure" makes it 1,
        // "popcmd" 2 and the second "offer" 3.
        QSignalSpy handedOn(banner->PopUpRedirect(), &RedirectView::linkHandedOn);
        click("secure");
        QTRY_COMPARE_WITH_TIMEOUT(handedOn.size(), 1, kTimeoutMs);
        // A command address through a new window reaches the window, which opens nothing.
        click("popcmd");
        QTRY_COMPARE_WITH_TIMEOUT(handedOn.size(), 2, kTimeoutMs);
        QCOMPARE(handedOn.last().first().toString(), QStringLiteral("qzr:popup"));
        // This link has no target, so it acts in the page itself and adds nothing to the spy's
        // count; the later check of the browser's address shows that the page stayed where it was.
        click("refresh");
        click("offer");
        QTRY_COMPARE_WITH_TIMEOUT(handedOn.size(), 3, kTimeoutMs);

        // Five clicks leave three addresses: both qzr: commands are missing, and the repeated
        // offer is opened again, not merged with the first.
        QCOMPARE(desktop.opener.opened,
                 (QList<QUrl>{server_.Url(QStringLiteral("/offer.htm")),
                              QUrl(QStringLiteral("https://shop.example.com/")),
                              server_.Url(QStringLiteral("/offer.htm"))}));
        QVERIFY(desktop.boxes.shown.isEmpty());
        QVERIFY(errorBoxes.isEmpty());
        QCOMPARE(banner->Browser()->Url(), server_.Url(QStringLiteral("/listworks/ad.htm")));
        dialog.reject();
        sortwell::banner::SetErrorBox({});
    }

    // Tab and the arrow keys never enter the banner, and a click in it leaves the focus where it
    // was; the application shows assistive technology the window and nothing of the browser's.
    void theBannerTakesNoFocus() {
        sortwell::testing::ScopedEnvironment bannerUrl(
            "SORTWELL_BANNER_URL", server_.Url(QStringLiteral("/listworks/ad.htm")).toEncoded());
        DesktopDoubles desktop;
        AddressToolDlg dialog;
        auto* banner = dialog.findChild<BannerView*>(QStringLiteral("bannerView"));
        QSignalSpy completed(banner, &BannerView::documentCompleted);
        dialog.show();
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, kTimeoutMs);
        QWidget* input = banner->Browser()->Widget()->focusProxy();
        QVERIFY(sortwell::testing::WaitUntilThePageTakesInput(banner->Browser(), input));
        dialog.activateWindow();
        auto* start = dialog.findChild<QPushButton*>(QStringLiteral("startButton"));
        start->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), start);

        // Climbs from the widget through its parents. The browser's host is recognised by name as
        // well, so it counts even where it is not a child of the banner. A null widget gives
        // false.
        const auto inBanner = [banner](QWidget* widget) {
            for (QWidget* at = widget; at != nullptr; at = at->parentWidget()) {
                if (at == banner || at->objectName() == QLatin1String("bannerBrowserHost"))
                    return true;
            }
            return false;
        };
        // The focus is not put back between keys, so each run of 20 presses goes on from where the
        // one before ended.
        for (Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Up, Qt::Key_Down}) {
            for (int i = 0; i < 20; ++i) {
                QTest::keyClick(QApplication::focusWidget(), key);
                QVERIFY2(!inBanner(QApplication::focusWidget()),
                         qPrintable(QApplication::focusWidget()->objectName()));
            }
        }
        start->setFocus();
        QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(400, 50));
        // Lets a focus change that the click may have queued take place; without this the next
        // check could pass too early.
        QCoreApplication::processEvents();
        QCOMPARE(QApplication::focusWidget(), start);
        QCOMPARE(QApplication::activeWindow(), &dialog);

        // The children of the application's accessible object are its top-level windows, so a list
        // of exactly one class name rules out a second window for the browser.
        QAccessibleInterface* application = QAccessible::queryAccessibleInterface(qApp);
        QStringList windows;
        for (int i = 0; i < application->childCount(); ++i)
            windows.append(
                QString::fromLatin1(application->child(i)->object()->metaObject()->className()));
        QCOMPARE(windows, QStringList{QStringLiteral("AddressToolDlg")});
        dialog.reject();
    }
};

int main(int argc, char** argv) {
    return sortwell::testing::RunBrowserTests<AddressToolBannerTest>(argc, argv);
}

#include "address_tool_banner_test.moc"
