#include "link_label.h"

#include <QFontMetrics>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <memory>

#include "desktop_services.h"
#include "gui_doubles.h"

using sortwell::testing::DesktopDoubles;

namespace {

const QColor kLinkColor(0, 0, 238);
const QColor kVisitedColor(85, 26, 139);
const QColor kHoverColor(255, 0, 0);

// A shown window with one link label in it, away from the window's edges.
struct LinkWindow {
    explicit LinkWindow(const QString& text) : label(new LinkLabel(text, &window)) {
        window.resize(400, 120);
        // With its left edge at x = 40, the label leaves the point (5, 100) of the window free,
        // and the hover tests use that point as "off the label".
        label->move(40, 30);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }

    // No position is given, so QTest clicks the middle of the label.
    void Click(Qt::MouseButton button = Qt::LeftButton) { QTest::mouseClick(label, button); }

    // Must stay declared before label: members are built in declaration order, and the label is
    // created with this window as its parent. The parent also deletes it, which is why label is a
    // plain pointer.
    QWidget window;
    LinkLabel* label;
};

}  // namespace

class LinkLabelTest : public QObject {
    Q_OBJECT

  private slots:
    // Runs before every test and every data row, so the recorded boxes, beeps and addresses start
    // out empty and succeed starts out true.
    void init() { doubles = std::make_unique<DesktopDoubles>(); }
    void cleanup() { doubles.reset(); }

    void takesCaptionAsUrl() {
        LinkLabel label(QStringLiteral("www.example.com/listworks/"));
        QCOMPARE(label.URL(), QStringLiteral("www.example.com/listworks/"));
        QCOMPARE(label.toolTip(), label.URL());
        QCOMPARE(label.cursor().shape(), Qt::PointingHandCursor);
        QVERIFY(label.hasMouseTracking());
        QVERIFY(!label.autoFillBackground());

        // Changing the address moves the tool tip with it but must leave the caption alone, as the
        // last check shows.
        label.SetURL(QStringLiteral("https://example.org/"));
        QCOMPARE(label.URL(), QStringLiteral("https://example.org/"));
        QCOMPARE(label.toolTip(), QStringLiteral("https://example.org/"));
        QCOMPARE(label.text(), QStringLiteral("www.example.com/listworks/"));
    }

    void fitsToText_data() {
        QTest::addColumn<int>("alignment");
        QTest::addColumn<bool>("keepsLeft");
        QTest::addColumn<bool>("keepsRight");
        QTest::addColumn<bool>("centresVertically");
        // The first two rows hold one side edge and the top edge in place; the centred row holds
        // neither side and shares the spare room out in both directions.
        QTest::newRow("left") << int(Qt::AlignLeft | Qt::AlignTop) << true << false << false;
        QTest::newRow("right") << int(Qt::AlignRight | Qt::AlignTop) << false << true << false;
        QTest::newRow("centred") << int(Qt::AlignCenter) << false << false << true;
    }
    void fitsToText() {
        QFETCH(int, alignment);
        QFETCH(bool, keepsLeft);
        QFETCH(bool, keepsRight);
        QFETCH(bool, centresVertically);
        LinkLabel label(QStringLiteral("www.example.com/listworks/"));
        label.setAlignment(Qt::Alignment(alignment));
        const QRect before(50, 20, 401, 61);
        label.setGeometry(before);
        label.FitToText();

        // The expected size is measured with an underlined font although an idle label is not
        // underlined, so the fitted label has room for its hovered look too.
        QFont underlined = label.font();
        underlined.setUnderline(true);
        const QSize text = QFontMetrics(underlined).size(0, label.text());
        const QRect after = label.geometry();
        QCOMPARE(after.size(), text);
        if (keepsLeft) QCOMPARE(after.left(), before.left());
        // QRect::right() is left + width - 1, here 50 + 401 - 1 = 450. A text 150 wide must
        // therefore end up with its left edge at 301.
        if (keepsRight) QCOMPARE(after.right(), before.right());
        if (!keepsLeft && !keepsRight) {
            // Integer division decides the odd pixel: a text 150 wide in the 401 wide rectangle
            // gives (401 - 150) / 2 = 125, so the left edge goes to 50 + 125 = 175.
            QCOMPARE(after.left(), before.left() + (before.width() - text.width()) / 2);
        }
        if (centresVertically) {
            QCOMPARE(after.top(), before.top() + (before.height() - text.height()) / 2);
        } else {
            QCOMPARE(after.top(), before.top());
        }
    }

    void startsInLinkColour() {
        LinkLabel label(QStringLiteral("www.example.com"));
        QCOMPARE(label.CurrentTextColor(), kLinkColor);
        // The palette is checked beside CurrentTextColor() because the two could drift apart, and
        // the palette is what a label's text is normally painted with.
        QCOMPARE(label.palette().color(QPalette::WindowText), kLinkColor);
        QVERIFY(!label.Visited());
        QVERIFY(!label.Hovering());
    }

    void underlinesWhileHovered() {
        LinkWindow w(QStringLiteral("www.example.com"));
        LinkLabel* label = w.label;
        QVERIFY(!label->font().underline());

        QTest::mouseMove(label);
        QVERIFY(label->Hovering());
        QVERIFY(label->font().underline());
        QCOMPARE(label->CurrentTextColor(), kHoverColor);
        QCOMPARE(label->palette().color(QPalette::WindowText), kHoverColor);

        QTest::mouseMove(&w.window, QPoint(5, 100));
        // The end of the hover may take a moment, so this polls for up to a second with the event
        // loop running, while the start of the hover above is checked at once.
        QTRY_VERIFY_WITH_TIMEOUT(!label->font().underline(), 1000);
        QVERIFY(!label->Hovering());
        QCOMPARE(label->palette().color(QPalette::WindowText), kLinkColor);
    }

    // No leave event arrives here: the pointer is elsewhere when the move reaches the label.
    void hoverEndsWithoutLeaveEvent() {
        LinkWindow w(QStringLiteral("www.example.com"));
        QCursor::setPos(w.window.mapToGlobal(QPoint(5, 100)));
        // A hand-made move at the label's own point (2, 2), while the real cursor has just been
        // put at (5, 100) in the window. Sending it directly makes the label hover without moving
        // the cursor, so the label has to find out for itself that the pointer is not there.
        QMouseEvent move(QEvent::MouseMove, QPointF(2, 2), w.label->mapToGlobal(QPointF(2, 2)),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w.label, &move);
        QVERIFY(w.label->Hovering());
        QTRY_VERIFY_WITH_TIMEOUT(!w.label->Hovering(), 1000);
        QVERIFY(!w.label->font().underline());
    }

    void invalidHoverColourMeansHighlight() {
        LinkWindow w(QStringLiteral("www.example.com"));
        const QColor link(10, 20, 30);
        const QColor visited(40, 50, 60);
        // The default QColor() is invalid, and as the hover colour it stands for the palette's
        // highlight colour. The link and visited colours are ones the label would not have by
        // default, so a match proves they were taken from this call.
        w.label->SetLinkColors(link, visited, QColor());
        QCOMPARE(w.label->CurrentTextColor(), link);
        QTest::mouseMove(w.label);
        QCOMPARE(w.label->CurrentTextColor(), w.label->palette().color(QPalette::Highlight));

        w.Click();
        QVERIFY(w.label->Visited());
        // The pointer has not been moved off the label, yet the visited colour is expected here
        // and not the highlight.
        QCOMPARE(w.label->CurrentTextColor(), visited);
    }

    void clickOpensOnlyWebAddresses_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("opened");  // empty when nothing may be opened
        QTest::addColumn<QString>("reason");  // what the warning says then
        const QString denied =
            QStringLiteral("The operating system denied\naccess to the specified file.");
        QTest::newRow("no scheme") << "www.example.com/listworks/"
                                   << "http://www.example.com/listworks/" << QString();
        QTest::newRow("host and port") << "www.example.com:8080/a"
                                       << "http://www.example.com:8080/a" << QString();
        QTest::newRow("https") << "https://example.org/a?b=1"
                               << "https://example.org/a?b=1" << QString();
        QTest::newRow("file") << "file:///etc/passwd" << QString() << denied;
        QTest::newRow("javascript") << "javascript:alert(1)" << QString() << denied;
        QTest::newRow("mailto") << "mailto:someone@example.com" << QString() << denied;
        // The scheme is an accepted one but the host between the slashes is empty, so the address
        // is refused just like a file address.
        QTest::newRow("http without host") << "http:///etc/passwd" << QString() << denied;
        // An empty address has its own reason, "not found" instead of "denied".
        QTest::newRow("empty") << QString() << QString()
                               << QStringLiteral("The specified file was not found.");
    }
    void clickOpensOnlyWebAddresses() {
        QFETCH(QString, target);
        QFETCH(QString, opened);
        QFETCH(QString, reason);
        LinkWindow w(QStringLiteral("Home page"));
        w.label->SetURL(target);
        w.Click();

        // The empty column selects the refusal: nothing reaches the opener, and there is exactly
        // one beep and one box, whose text is the fixed heading followed by the row's reason.
        if (opened.isEmpty()) {
            QVERIFY(doubles->opener.opened.isEmpty());
            QCOMPARE(doubles->boxes.beeps, 1);
            QCOMPARE(doubles->boxes.shown.size(), 1);
            QCOMPARE(doubles->boxes.shown[0].text,
                     QStringLiteral("Unable to open hyperlink:\n\n") + reason);
            QVERIFY(!w.label->Visited());
        } else {
            // Comparing the whole list also proves that one click opens one address, once.
            QCOMPARE(doubles->opener.opened, QList<QUrl>{QUrl(opened)});
            QCOMPARE(doubles->boxes.beeps, 0);
            QVERIFY(doubles->boxes.shown.isEmpty());
            QVERIFY(w.label->Visited());
            QCOMPARE(w.label->palette().color(QPalette::WindowText), kVisitedColor);
        }
    }

    void failedOpenWarnsAndStaysUnvisited() {
        // The opener still records the address and then reports failure, so below one address is
        // expected as tried, together with the warning and an unvisited label.
        doubles->opener.succeed = false;
        LinkWindow w(QStringLiteral("www.example.com"));
        w.Click();

        QCOMPARE(doubles->opener.opened.size(), 1);
        QCOMPARE(doubles->boxes.beeps, 1);
        QCOMPARE(doubles->boxes.shown.size(), 1);
        const sortwell::testing::ShownBox& box = doubles->boxes.shown[0];
        QCOMPARE(box.kind, QStringLiteral("warning"));
        QCOMPARE(box.caption, sortwell::ui::ApplicationTitle());
        QCOMPARE(box.text, QStringLiteral("Unable to open hyperlink:\n\nThere is no application "
                                          "associated\nwith the given filename extension."));
        QVERIFY(!w.label->Visited());
        QCOMPARE(w.label->CurrentTextColor(), kLinkColor);
    }

    void onlyLeftButtonOpens() {
        LinkWindow w(QStringLiteral("www.example.com"));
        w.Click(Qt::RightButton);
        w.Click(Qt::MiddleButton);
        QVERIFY(doubles->opener.opened.isEmpty());
        QVERIFY(!w.label->Visited());
    }

    void signalReplacesOpening_data() {
        QTest::addColumn<bool>("opensAddress");
        QTest::newRow("opens its address") << true;
        QTest::newRow("signals instead") << false;
    }
    void signalReplacesOpening() {
        QFETCH(bool, opensAddress);
        LinkWindow w(QStringLiteral("www.example.com"));
        w.label->SetOpensAddress(opensAddress);
        QSignalSpy spy(w.label, &LinkLabel::activated);
        w.Click();

        // The two outcomes exclude each other: a label that signals neither opens anything nor
        // becomes visited, and a label that opens its address does not signal.
        if (!opensAddress) {
            QCOMPARE(spy.size(), 1);
            QVERIFY(doubles->opener.opened.isEmpty());
            QVERIFY(!w.label->Visited());
        } else {
            QCOMPARE(spy.size(), 0);
            QCOMPARE(doubles->opener.opened.size(), 1);
            QVERIFY(w.label->Visited());
        }
    }

  private:
    // Held by pointer so that init() and cleanup() can build and destroy it around each test; its
    // destructor takes the doubles out of service again.
    std::unique_ptr<DesktopDoubles> doubles;
};

QTEST_MAIN(LinkLabelTest)
#include "link_label_test.moc"
