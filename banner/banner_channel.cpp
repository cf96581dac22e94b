/*
 * Turns messages into text lines and back, and carries such lines over a non-blocking socket.
 * ParseHelperReport builds on DecodeMessage, which builds on DecodeField, and a refusal at any
 * level comes back as an empty optional. LineChannel knows nothing of verbs or fields: it cuts
 * incoming bytes at line breaks and buffers outgoing ones until the socket takes them. Reading and
 * writing both end in Fail when the socket does, and a negative fd_ marks the channel as closed.
 */
#include "banner_channel.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QPointer>
#include <QSocketNotifier>
#include <cerrno>

#include <QStringDecoder>
#include <QUrl>
#include <limits>

namespace sortwell::banner {
namespace {

// Characters that go into a field as they are; everything else is percent-encoded.
const QByteArray kPlainPunctuation = "._~:/?#[]@!$&'()*+,;=";

std::optional<QString> DecodeField(const QByteArray& field) {
    if (field.isEmpty()) return std::nullopt;
    for (const char c : field) {
        // Bytes above 127 fail either way: a signed char makes them negative, an unsigned one puts
        // them past '~'.
        if (c <= ' ' || c > '~') return std::nullopt;
    }
    // "-" stands for the empty text, which would otherwise be an empty field.
    if (field == "-") return QString();
    // The dash was compared before decoding, so "%2D" gets here and yields a real "-".
    const QByteArray bytes = QByteArray::fromPercentEncoding(field);
    // Stateless makes a sequence cut short, such as a lone "%C3", an error instead of the start of
    // more input. The conversion runs when the result becomes a QString, so hasError() has to be
    // asked after that.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError()) return std::nullopt;
    return text;
}

std::optional<bool> Flag(const QString& field) {
    if (field == QLatin1String("0")) return false;
    if (field == QLatin1String("1")) return true;
    return std::nullopt;
}

// A coordinate in the pane, which is never larger than a screen.
std::optional<int> Coordinate(const QString& field) {
    bool ok = false;
    const int value = field.toInt(&ok);
    if (!ok || value < -100000 || value > 100000) return std::nullopt;
    return value;
}

// An absolute address (as the browser writes it: not every character need be encoded).
bool IsAddress(const QString& text) {
    // A relative address such as "page.html" is valid to QUrl but has no scheme, so it is refused.
    const QUrl url(text);
    return url.isValid() && !url.scheme().isEmpty();
}

}  // namespace

QByteArray EncodeMessage(const QByteArray& verb, const QStringList& fields) {
    QByteArray line = verb;
    for (const QString& field : fields) {
        line += ' ';
        // "-" is normally left as it is, so it is named here to be encoded; otherwise a field
        // holding just a dash would read back as empty. The fields "" and "a b" after "command"
        // give "command - a%20b".
        line += field.isEmpty() ? QByteArray("-")
                                : field.toUtf8().toPercentEncoding(kPlainPunctuation, "-");
    }
    line += '\n';
    return line;
}

std::optional<ChannelMessage> DecodeMessage(const QByteArray& line) {
    QByteArray body = line;
    if (body.endsWith('\n')) body.chop(1);
    if (body.isEmpty() || body.size() > kMaxChannelLine) return std::nullopt;
    // Doubled or trailing spaces leave empty parts, which DecodeField refuses; a leading one
    // leaves an empty verb, refused below.
    const QList<QByteArray> parts = body.split(' ');
    ChannelMessage message;
    message.verb = parts.first();
    for (const char c : message.verb) {
        if (c < 'a' || c > 'z') return std::nullopt;
    }
    if (message.verb.isEmpty()) return std::nullopt;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        std::optional<QString> field = DecodeField(parts[i]);
        if (!field) return std::nullopt;
        message.fields.append(*field);
    }
    return message;
}

std::optional<HelperReport> ParseHelperReport(const QByteArray& line) {
    const std::optional<ChannelMessage> message = DecodeMessage(line);
    if (!message) return std::nullopt;
    const QStringList& f = message->fields;
    const QByteArray& verb = message->verb;
    HelperReport report;
    if (verb == "window" && f.size() == 1) {
        bool ok = false;
        // Parsed in 64 bits so that 4294967296 fails the range check; cut to 32 bits first, it
        // would become 0.
        const qulonglong id = f[0].toULongLong(&ok);
        // X window ids are 29-bit numbers; 0 is no window.
        if (!ok || id == 0 || id > std::numeric_limits<quint32>::max()) return std::nullopt;
        report.kind = HelperReport::Kind::Window;
        report.window = static_cast<quint32>(id);
        return report;
    }
    if (verb == "nobrowser" && f.isEmpty()) {
        report.kind = HelperReport::Kind::NoBrowser;
        return report;
    }
    if (verb == "command" && f.size() == 1) {
        report.kind = HelperReport::Kind::Command;
        report.text = f[0];
        return report;
    }
    if (verb == "loaded" && f.size() == 2) {
        const std::optional<bool> loaded = Flag(f[0]);
        if (!loaded || !IsAddress(f[1])) return std::nullopt;
        report.kind = HelperReport::Kind::Loaded;
        report.loaded = *loaded;
        report.url = f[1];
        return report;
    }
    // With one field, `document` stays unset: the page was looked at and had none.
    if (verb == "document" && (f.size() == 1 || f.size() == 5)) {
        if (!IsAddress(f[0])) return std::nullopt;
        report.kind = HelperReport::Kind::Document;
        report.url = f[0];
        if (f.size() == 5) {
            const std::optional<bool> isHtml = Flag(f[1]);
            if (!isHtml) return std::nullopt;
            report.document = PageDocumentInfo{*isHtml, f[2], f[3], f[4]};
        }
        return report;
    }
    if (verb == "right" && f.size() == 2) {
        const std::optional<int> x = Coordinate(f[0]);
        const std::optional<int> y = Coordinate(f[1]);
        if (!x || !y) return std::nullopt;
        report.kind = HelperReport::Kind::RightClick;
        report.x = *x;
        report.y = *y;
        return report;
    }
    if (verb == "open" && f.size() == 1) {
        if (!IsAddress(f[0])) return std::nullopt;
        report.kind = HelperReport::Kind::OpenUrl;
        report.url = f[0];
        return report;
    }
    return std::nullopt;
}

LineChannel::LineChannel(int fd, QObject* parent) : QObject(parent), fd_(fd) {
    // ReadLines and WriteQueued loop until the socket has no more to give or take, which would
    // hang the event loop on a blocking descriptor.
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    reader_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(reader_, &QSocketNotifier::activated, this, &LineChannel::ReadLines);
    writer_ = new QSocketNotifier(fd_, QSocketNotifier::Write, this);
    // An idle socket is nearly always writable, so this notifier would fire without pause;
    // WriteQueued turns it on only while bytes are left over.
    writer_->setEnabled(false);
    connect(writer_, &QSocketNotifier::activated, this, &LineChannel::WriteQueued);
}

LineChannel::~LineChannel() { Close(); }

void LineChannel::Close() {
    if (fd_ < 0) return;
    // The notifiers stop before the descriptor is closed, as its number may be reused at once.
    reader_->setEnabled(false);
    writer_->setEnabled(false);
    ::close(fd_);
    fd_ = -1;
    in_.clear();
    out_.clear();
}

// Tries to write immediately, so a broken socket can emit closed() before this returns. On a
// closed channel the line is dropped.
void LineChannel::Send(const QByteArray& line) {
    if (fd_ < 0) return;
    out_ += line;
    WriteQueued();
}

void LineChannel::WriteQueued() {
    while (fd_ >= 0 && !out_.isEmpty()) {
        // MSG_NOSIGNAL: a peer that has gone is an error here, not a signal that ends us.
        const ssize_t sent = ::send(fd_, out_.constData(), static_cast<size_t>(out_.size()),
                                    MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            // A slot on closed() may delete the channel, so no member may be touched after this.
            Fail();
            return;
        }
        // The socket may take only part: of 100 queued bytes with 60 sent, 40 stay for the next
        // round.
        out_.remove(0, sent);
    }
    if (fd_ >= 0) writer_->setEnabled(!out_.isEmpty());
}

void LineChannel::ReadLines() {
    char buffer[4096];
    bool ended = false;
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got > 0) {
            in_.append(buffer, got);
            if (got < static_cast<ssize_t>(sizeof buffer)) break;
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // Zero bytes means the other end closed. Complete lines already buffered are still
        // delivered before Fail.
        ended = true;
        break;
    }
    // A slot on lineReceived may close or delete the channel; both are checked after each line,
    // before in_ is used again.
    QPointer<LineChannel> alive(this);
    qsizetype start = 0;
    for (qsizetype end = in_.indexOf('\n'); end >= 0; end = in_.indexOf('\n', start)) {
        const QByteArray line = in_.mid(start, end + 1 - start);
        start = end + 1;
        emit lineReceived(line);
        if (!alive || fd_ < 0) return;
    }
    // Keeps the unfinished tail for the next read: "a\nb\nc" delivers two lines and leaves "c".
    in_.remove(0, start);
    // A line that does not end within the limit is no message.
    if (ended || in_.size() > kMaxChannelLine) Fail();
}

void LineChannel::Fail() {
    // Closing first lets slots on closed() find IsOpen() false.
    Close();
    emit closed();
}

}  // namespace sortwell::banner
