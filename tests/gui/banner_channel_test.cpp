// The messages between the program and the banner's helper process: what the program accepts
// from the helper (which shows web content, so nothing is taken unchecked), fields that survive
// the trip whatever they hold, and the socket that carries the lines.
#include <sys/socket.h>
#include <unistd.h>

#include <QSignalSpy>
#include <QtTest>

#include "banner_channel.h"

using sortwell::banner::DecodeMessage;
using sortwell::banner::EncodeMessage;
using sortwell::banner::HelperReport;
using sortwell::banner::LineChannel;
using sortwell::banner::ParseHelperReport;

// Test data columns are stored by metatype, so the enum is declared as one here, at global scope
// and ahead of the addColumn and QFETCH calls that use it.
Q_DECLARE_METATYPE(HelperReport::Kind)

class BannerChannelTest : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test pairs this slot with the one of the same name without _data and runs that one once
    // for each row.
    void fieldsSurviveTheTrip_data() {
        QTest::addColumn<QStringList>("fields");
        QTest::newRow("none") << QStringList{};
        QTest::newRow("spaces and line breaks") << QStringList{"a b", "one\ntwo\r\n", " "};
        // All four fields must come back, with the empty ones still distinct from a lone dash.
        QTest::newRow("empty and a lone dash") << QStringList{"", "-", "--", ""};
        // A percent sign in the text needs escaping itself: sent raw, %41 would come back as the
        // letter A, and %zz is no valid escape.
        QTest::newRow("percent signs") << QStringList{"100%", "%41%zz"};
        QTest::newRow("an address") << QStringList{"http://127.0.0.1:8080/a b?q=1&r=%20#x"};
        QTest::newRow("Chinese") << QStringList{"本周优惠：邮件营销服务"};
    }
    void fieldsSurviveTheTrip() {
        QFETCH(QStringList, fields);
        const QByteArray line = EncodeMessage("word", fields);
        QVERIFY(line.endsWith('\n'));
        // The receiver cuts the stream at line breaks, so those inside a field must be escaped.
        // The row with "one\ntwo\r\n" would otherwise give three here instead of one.
        QCOMPARE(line.count('\n'), 1);
        const auto message = DecodeMessage(line);
        QVERIFY(message.has_value());
        QCOMPARE(message->verb, QByteArray("word"));
        QCOMPARE(message->fields, fields);
    }

    void reportsFromTheHelper_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<HelperReport::Kind>("kind");
        using K = HelperReport::Kind;
        // Rejected rows leave out the kind; the default only fills the column, as the test
        // compares kinds for accepted lines alone.
        const auto row = [](const char* name, const QByteArray& line, bool accepted,
                            K kind = K::NoBrowser) {
            QTest::newRow(name) << line << accepted << kind;
        };
        row("window", "window 12582919\n", true, K::Window);
        row("window without line break", "window 12582919", true, K::Window);
        row("window 0", "window 0\n", false);
        // This is 2^32, one more than 32 bits can hold; reportFieldsAreThoseSent checks that
        // 4294967295 still passes.
        row("window id too large", "window 4294967296\n", false);
        row("window id not a number", "window 0x1200007\n", false);
        row("window twice the fields", "window 1 2\n", false);
        row("no browser", "nobrowser\n", true, K::NoBrowser);
        row("command", EncodeMessage("command", {"refresh"}), true, K::Command);
        row("empty command", EncodeMessage("command", {""}), true, K::Command);
        row("loaded", EncodeMessage("loaded", {"1", "http://h/a.htm"}), true, K::Loaded);
        row("loaded flag not 0 or 1", EncodeMessage("loaded", {"yes", "http://h/a.htm"}), false);
        row("loaded without a scheme", EncodeMessage("loaded", {"1", "h/a.htm"}), false);
        row("document", EncodeMessage("document", {"http://h/", "1", "http://h/", "t", "text/html"}),
            true, K::Document);
        // A document report has either the address alone or all five fields; the three in the next
        // row are refused.
        row("no document", EncodeMessage("document", {"http://h/"}), true, K::Document);
        row("document short of fields", EncodeMessage("document", {"http://h/", "1", "u"}), false);
        row("right", "right 20 30\n", true, K::RightClick);
        row("right far out", "right 20 3000000\n", false);
        // Read as floating point, 3e1 would be 30, so this row holds the parser to plain whole
        // numbers.
        row("right not a number", "right 20 3e1\n", false);
        row("open", EncodeMessage("open", {"https://shop.example.com/"}), true, K::OpenUrl);
        row("open a command address", EncodeMessage("open", {"qzr:popup"}), true, K::OpenUrl);
        row("open something else", EncodeMessage("open", {"not an address"}), false);
        row("unknown word", "navigate http://h/\n", false);
        row("upper case word", "WINDOW 1\n", false);
        row("empty line", "\n", false);
        // Skipping the empty piece between the two spaces would leave a valid pair, 20 and 30, so
        // the parser must not skip it.
        row("double space", "right 20  30\n", false);
        row("control byte", "command a\tb\n", false);
        // These three bytes are valid UTF-8 for one Chinese character. They are refused because
        // they arrive raw instead of percent-encoded.
        row("byte above ASCII", "command \xe6\x9c\xac\n", false);
        // The line itself is plain ASCII, so the fault shows only after decoding, when FF FE turns
        // out not to be UTF-8.
        row("not UTF-8 once decoded", "command %FF%FE\n", false);
        row("too long", "command " + QByteArray(sortwell::banner::kMaxChannelLine, 'a') + "\n",
            false);
    }
    void reportsFromTheHelper() {
        QFETCH(QByteArray, line);
        QFETCH(bool, accepted);
        QFETCH(HelperReport::Kind, kind);
        const std::optional<HelperReport> report = ParseHelperReport(line);
        QCOMPARE(report.has_value(), accepted);
        // An empty optional must not be dereferenced. If an expected report is missing, the
        // QCOMPARE above has already left the function.
        if (accepted) QCOMPARE(report->kind, kind);
    }

    void reportFieldsAreThoseSent() {
        const auto document = ParseHelperReport(EncodeMessage(
            "document", {"http://h/ad.htm", "0", "http://h/ad.htm", "a title", "text/xml"}));
        // Two optionals are checked in turn, the report and the document inside it, because the
        // lines below dereference both.
        QVERIFY(document && document->document);
        QCOMPARE(document->url, QStringLiteral("http://h/ad.htm"));
        QCOMPARE(document->document->isHtml, false);
        QCOMPARE(document->document->title, QStringLiteral("a title"));
        QCOMPARE(document->document->contentType, QStringLiteral("text/xml"));
        // Coordinates may be negative.
        const auto right = ParseHelperReport("right -3 59\n");
        QVERIFY(right);
        QCOMPARE(QPoint(right->x, right->y), QPoint(-3, 59));
        const auto window = ParseHelperReport("window 4294967295\n");
        QVERIFY(window);
        QCOMPARE(window->window, 4294967295u);
    }

    // Lines arrive whole however the bytes are cut; the other end going away, or a line that
    // never ends, closes the channel.
    void linesOverTheSocket() {
        // A connected socket pair stands in for the helper: the channel gets ends[0], while the
        // test writes, reads and finally closes ends[1].
        int ends[2];
        QCOMPARE(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        LineChannel channel(ends[0]);
        QSignalSpy lines(&channel, &LineChannel::lineReceived);
        QSignalSpy closed(&channel, &LineChannel::closed);
        // The cuts fall inside words. After the second write only "command a" is complete and
        // "nobro" has to be kept; the third write finishes that line and brings another, making
        // three.
        QCOMPARE(::write(ends[1], "comm", 4), 4);
        QCOMPARE(::write(ends[1], "and a\nnobro", 11), 11);
        // QTRY_COMPARE runs the event loop while it waits, which lets the channel notice the bytes
        // and emit its signals.
        QTRY_COMPARE(lines.size(), 1);
        QCOMPARE(::write(ends[1], "wser\nwindow 7\n", 14), 14);
        QTRY_COMPARE(lines.size(), 3);
        QCOMPARE(lines[0][0].toByteArray(), QByteArray("command a\n"));
        QCOMPARE(lines[1][0].toByteArray(), QByteArray("nobrowser\n"));
        QCOMPARE(lines[2][0].toByteArray(), QByteArray("window 7\n"));

        // Sending: the other end reads what was sent.
        channel.Send(EncodeMessage("navigate", {"http://h/a b"}));
        // The zeroed buffer, read into for at most one byte less than its size, stays
        // null-terminated for the QByteArray built from it.
        char buffer[64] = {};
        // With MSG_DONTWAIT, recv returns -1 while nothing has come and qWaitFor goes on
        // processing events. A blocking read would stall the thread the channel runs on.
        QVERIFY(QTest::qWaitFor(
            [&] { return ::recv(ends[1], buffer, sizeof buffer - 1, MSG_DONTWAIT) > 0; }));
        QCOMPARE(QByteArray(buffer), QByteArray("navigate http://h/a%20b\n"));

        // Checked before the far end is closed, so that the one signal counted afterwards can only
        // come from that close.
        QVERIFY(closed.isEmpty());
        ::close(ends[1]);
        QTRY_COMPARE(closed.size(), 1);
        QVERIFY(!channel.IsOpen());
    }

    void aLineThatNeverEndsClosesTheChannel() {
        int ends[2];
        QCOMPARE(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        LineChannel channel(ends[0]);
        QSignalSpy lines(&channel, &LineChannel::lineReceived);
        QSignalSpy closed(&channel, &LineChannel::closed);
        const QByteArray endless(sortwell::banner::kMaxChannelLine + 10, 'a');
        // Nothing reads while this call runs, so the socket buffer has to take the whole block. If
        // kMaxChannelLine grew beyond that buffer, the write would hang.
        QCOMPARE(::write(ends[1], endless.constData(), endless.size()), endless.size());
        QTRY_COMPARE(closed.size(), 1);
        // The overlong text must not be handed on as a line, not even in part.
        QVERIFY(lines.isEmpty());
        ::close(ends[1]);
    }
};

// The channel needs an event loop but no display, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(BannerChannelTest)

#include "banner_channel_test.moc"
