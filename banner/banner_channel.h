// What the program and the banner's helper process say to each other: one message a line, a
// word and its fields, separated by single spaces, each field percent-encoded (so that no field
// holds a space, a line break or anything but printable ASCII). The helper shows web content,
// so the program takes nothing from it unchecked: a report that does not parse is refused.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

#include "page_document.h"

class QSocketNotifier;

namespace sortwell::banner {

// Longer lines are refused without being read to their end.
inline constexpr qsizetype kMaxChannelLine = 16 * 1024;

// One line, its line break included.
QByteArray EncodeMessage(const QByteArray& verb, const QStringList& fields = {});

struct ChannelMessage {
    QByteArray verb;
    QStringList fields;
};
// The word and the decoded fields of `line` (with or without its line break), or nothing when it
// is not a well-formed message: bytes outside printable ASCII, empty fields, a field that is not
// UTF-8 once decoded, or a line that is too long.
std::optional<ChannelMessage> DecodeMessage(const QByteArray& line);

// What the helper reports.
struct HelperReport {
    enum class Kind {
        Window,       // its browser runs, in the native window `window`
        NoBrowser,    // its browser could not start
        Command,      // the page asked for command `text`
        Loaded,       // the top-level page `url` finished loading (`loaded`: it could)
        Document,     // the page `url` has been looked at: `document`, when it had one
        RightClick,   // the right button in the pane at (`x`, `y`)
        OpenUrl,      // a pop-up the user asked for wants `url`
    };
    Kind kind = Kind::NoBrowser;
    quint32 window = 0;
    QString text;
    QString url;
    bool loaded = false;
    std::optional<PageDocumentInfo> document;
    int x = 0;
    int y = 0;
};
// The report in `line`, or nothing when it is not one that the helper may send: unknown words,
// the wrong number of fields, numbers out of range, addresses that do not parse.
std::optional<HelperReport> ParseHelperReport(const QByteArray& line);

// One end of the socket pair, read and written without blocking from the event loop. Needs
// only Qt Core: the program does not load Qt's network library for it.
class LineChannel : public QObject {
    Q_OBJECT

  public:
    // Takes `fd` over; it is closed with the channel.
    explicit LineChannel(int fd, QObject* parent = nullptr);
    ~LineChannel() override;

    // Queues `line` (a whole message, see EncodeMessage); sent as the socket takes it.
    void Send(const QByteArray& line);
    // Stops reading and writing and closes the socket; closed() is not emitted for it.
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

  signals:
    // One line, its line break included.
    void lineReceived(const QByteArray& line);
    // The other end closed its socket or went away, or sent a line that is too long.
    void closed();

  private:
    void ReadLines();
    void WriteQueued();
    void Fail();

    int fd_ = -1;
    QSocketNotifier* reader_ = nullptr;
    QSocketNotifier* writer_ = nullptr;
    QByteArray in_;
    QByteArray out_;
};

}  // namespace sortwell::banner
