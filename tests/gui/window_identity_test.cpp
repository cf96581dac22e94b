// The main window under a window manager (openbox, started by with_window_manager.sh): one
// native window from its first map until it closes, never unmapped and never moved while the
// banner's browser starts and its page loads, with the page shown inside the window.
#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "address_tool_dlg.h"
#include "banner_doubles.h"
#include "banner_view.h"
#include "browser_test_setup.h"
#include "gui_doubles.h"
#include "local_http_server.h"

using sortwell::testing::LocalHttpServer;

namespace {

constexpr int kTimeoutMs = 30000;
// How long the window is watched from its first map, at the least.
constexpr qint64 kWatchMs = 6000;
// The same colour as the background #fff6d5 in kAdPage; change the two together, or the page will
// never be recognised on the screen.
const QColor kPageColour(0xff, 0xf6, 0xd5);

const QByteArray kAdPage =
    "<!doctype html>\n"
    "<html><head><title>ad</title></head>\n"
    "<body style=\"margin:0;background:#fff6d5;font:10px sans-serif\">ad</body></html>";

// Null when Qt is not running on X11. initTestCase() checks this first, as the helpers below pass
// the connection on without looking.
xcb_connection_t* Connection() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

xcb_window_t Root() { return xcb_setup_roots_iterator(xcb_get_setup(Connection())).data->root; }

// Where the window's top left corner is on the screen, as the X server says.
QPoint RootPosition(xcb_window_t window) {
    // Translates the window's own point (0, 0) to the root window, so the result is a screen
    // position even if the window manager has put the window inside a frame. The caller must free
    // the reply.
    xcb_translate_coordinates_reply_t* reply = xcb_translate_coordinates_reply(
        Connection(), xcb_translate_coordinates(Connection(), window, Root(), 0, 0), nullptr);
    // A position no window would have, so that a failed query counts as a move and not as standing
    // still.
    if (reply == nullptr) return QPoint(-100000, -100000);
    const QPoint position(reply->dst_x, reply->dst_y);
    free(reply);
    return position;
}

bool Viewable(xcb_window_t window) {
    xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(
        Connection(), xcb_get_window_attributes(Connection(), window), nullptr);
    if (reply == nullptr) return false;
    // Viewable is stricter than mapped: X reports it only if all ancestors are mapped too, so a
    // hidden frame is noticed as well.
    const bool viewable = reply->map_state == XCB_MAP_STATE_VIEWABLE;
    free(reply);
    return viewable;
}

// Records which windows the X server reports unmapped or destroyed.
class GoneWindows final : public QAbstractNativeEventFilter {
  public:
    QList<xcb_window_t> unmapped;
    QList<xcb_window_t> destroyed;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        // The top bit only marks events sent by another client, so it is masked off: 0x92 and 0x12
        // are both an unmap notice.
        switch (event->response_type & 0x7f) {
            case XCB_UNMAP_NOTIFY:
                unmapped.append(reinterpret_cast<xcb_unmap_notify_event_t*>(event)->window);
                break;
            case XCB_DESTROY_NOTIFY:
                destroyed.append(reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window);
                break;
            default:
                break;
        }
        // False in every case, so Qt goes on to handle the event as if nobody had looked.
        return false;
    }
};

}  // namespace

class WindowIdentityTest : public QObject {
    Q_OBJECT

  private:
    LocalHttpServer server_;

  private slots:
    void initTestCase() {
        QVERIFY(server_.Listening());
        QVERIFY2(Connection() != nullptr, "needs an X display");
        server_.Serve(QStringLiteral("/listworks/ad.htm"), "text/html", kAdPage);
    }

    void oneWindowFromFirstMapWhileTheBannerStarts() {
        sortwell::testing::ScopedEnvironment bannerUrl(
            "SORTWELL_BANNER_URL", server_.Url(QStringLiteral("/listworks/ad.htm")).toEncoded());
        sortwell::testing::DesktopDoubles desktop;
        GoneWindows gone;
        // Installed before the dialog exists, so that an unmap or destroy during its very first
        // moments is recorded too.
        qApp->installNativeEventFilter(&gone);
        AddressToolDlg dialog;
        auto* banner = dialog.findChild<BannerView*>(QStringLiteral("bannerView"));
        QVERIFY(banner != nullptr);
        // Connected before the dialog is shown, so a page that completes early is not missed.
        QSignalSpy completed(banner, &BannerView::documentCompleted);

        dialog.show();
        // The native window's id at the start is the reference for every later check: a different
        // id means that Qt has replaced the window.
        const auto window = static_cast<xcb_window_t>(dialog.winId());
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QElapsedTimer sinceMap;
        sinceMap.start();
        QVERIFY(Viewable(window));
        const QPoint firstPosition = RootPosition(window);

        // Looked at on every turn of the event loop, whatever the browser is doing.
        QStringList faults;
        QTimer sampler;
        connect(&sampler, &QTimer::timeout, this, [&] {
            if (static_cast<xcb_window_t>(dialog.winId()) != window)
                faults.append(QStringLiteral("the window was made again"));
            if (!Viewable(window)) faults.append(QStringLiteral("the window was not mapped"));
            const QPoint position = RootPosition(window);
            if (position != firstPosition)
                faults.append(QStringLiteral("the window moved to %1,%2")
                                  .arg(position.x())
                                  .arg(position.y()));
        });
        sampler.start(0);

        // The page's colour on the screen, inside the pane.
        const auto pageShown = [&] {
            // Four pixels in from the bottom right corner, well away from the word "ad" at the top
            // left, so the pixel shows plain background.
            const QPoint at =
                banner->mapToGlobal(QPoint(banner->width() - 4, banner->height() - 4));
            // Window 0 means the whole screen, so the pixel is what is really displayed there, not
            // what the banner believes it has drawn.
            const QImage pixel =
                QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), 1, 1).toImage();
            return !pixel.isNull() && pixel.pixelColor(0, 0) == kPageColour;
        };
        // The cheap conditions come first, so the screen is only grabbed once the page has
        // completed and a browser exists. A second completion would fail the test, since exactly
        // one is expected.
        QTRY_VERIFY_WITH_TIMEOUT(
            completed.size() == 1 && banner->Browser() != nullptr && pageShown(), kTimeoutMs);
        // The page may be ready early: if it shows after 1500 ms, the sampler goes on for another
        // 4500 ms to catch a late change.
        QTRY_VERIFY_WITH_TIMEOUT(sinceMap.elapsed() >= kWatchMs, kWatchMs + kTimeoutMs);
        sampler.stop();
        // The filter comes out while the window is still open and before gone is destroyed, so
        // closing the dialog at the end is not recorded as an unmap.
        qApp->removeNativeEventFilter(&gone);

        // The sampler can note the same fault on thousands of turns; one of each is enough for the
        // message.
        faults.removeDuplicates();
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
        QVERIFY(!gone.unmapped.contains(window));
        QVERIFY(!gone.destroyed.contains(window));
        QCOMPARE(static_cast<xcb_window_t>(dialog.winId()), window);
        dialog.reject();
    }
};

int main(int argc, char** argv) {
    return sortwell::testing::RunBrowserTests<WindowIdentityTest>(argc, argv);
}

#include "window_identity_test.moc"
