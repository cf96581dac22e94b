// sortwell-banner: the banner's browser in a process of its own. The program starts it with one
// end of a socket pair (--channel-fd=N); the helper shows the banner in a window of its own,
// tells the program that window's id so that the pane can embed it, and reports what the page
// does (commands, pop-ups the user asked for, loads, the document, the right button). It takes
// addresses and settings from the program, and ends when the socket closes.
#include <QApplication>
#include <QSize>

#include "banner_channel.h"
#include "banner_sink.h"
#include "banner_view.h"
#include "error_box.h"

namespace {

class Channel {
  public:
    explicit Channel(sortwell::banner::LineChannel* lines) : lines_(lines) {}
    void Send(const QByteArray& verb, const QStringList& fields = {}) {
        lines_->Send(sortwell::banner::EncodeMessage(verb, fields));
    }

  private:
    sortwell::banner::LineChannel* lines_;
};

// The pane's reports, sent on to the program. Loads and documents go by the pane's signals,
// which say more.
class ChannelSink final : public IBannerSink {
  public:
    explicit ChannelSink(Channel* channel) : channel_(channel) {}
    void OnBannerCommand(const QString& text) override { channel_->Send("command", {text}); }
    void OnBannerLoaded(const QString&, unsigned) override {}
    void OnBannerRightClick(int x, int y) override {
        channel_->Send("right", {QString::number(x), QString::number(y)});
    }
    void OnBannerOpenUrl(const QString& url, unsigned) override {
        channel_->Send("open", {url});
    }

  private:
    Channel* channel_;
};

struct Options {
    int channelFd = -1;
    QSize paneSize{425, 59};
};

Options ReadOptions(const QStringList& arguments) {
    Options options;
    for (const QString& argument : arguments) {
        if (argument.startsWith(QLatin1String("--channel-fd="))) {
            bool ok = false;
            const int fd = argument.mid(13).toInt(&ok);
            if (ok && fd > 2) options.channelFd = fd;
        } else if (argument.startsWith(QLatin1String("--pane-size="))) {
            const QStringList size = argument.mid(12).split(QLatin1Char('x'));
            if (size.size() == 2 && size[0].toInt() > 0 && size[1].toInt() > 0)
                options.paneSize = QSize(size[0].toInt(), size[1].toInt());
        }
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const Options options = ReadOptions(QCoreApplication::arguments());
    if (options.channelFd < 0) {
        qWarning("sortwell-banner: started by the program only");
        return 2;
    }
    sortwell::banner::LineChannel socket(options.channelFd);
    // The program goes, or lets go of the banner: so does the helper.
    QObject::connect(&socket, &sortwell::banner::LineChannel::closed, &app,
                     &QCoreApplication::quit);
    Channel channel(&socket);
    // The program checks the page's document and shows the box itself.
    sortwell::banner::SetErrorBox([](QWidget*, const QString&, const QString&) {});

    BannerView banner;
    banner.KeepBrowserInProcess();
    // Off the screen, out of the window manager's hands and never focused: the program embeds
    // it in its pane.
    banner.setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint |
                          Qt::WindowDoesNotAcceptFocus);
    banner.setGeometry(QRect(QPoint(-20000, -20000), options.paneSize));
    ChannelSink sink(&channel);
    banner.SetSink(&sink);
    QObject::connect(&banner, &BannerView::browserStarted, &app, [&] {
        if (banner.Browser() == nullptr) {
            channel.Send("nobrowser");
            return;
        }
        channel.Send("window", {QString::number(banner.winId())});
    });
    QObject::connect(&banner, &BannerView::pageLoaded, &app,
                     [&](const QString& url, bool loaded) {
                         channel.Send("loaded", {loaded ? "1" : "0", url});
                     });
    QObject::connect(
        &banner, &BannerView::documentReported, &app,
        [&](const QString& url, const std::optional<PageDocumentInfo>& document) {
            if (!document) {
                channel.Send("document", {url});
                return;
            }
            channel.Send("document", {url, document->isHtml ? "1" : "0", document->url,
                                      document->title, document->contentType});
        });
    QObject::connect(&socket, &sortwell::banner::LineChannel::lineReceived, &app,
                     [&](const QByteArray& line) {
            const std::optional<sortwell::banner::ChannelMessage> message =
                sortwell::banner::DecodeMessage(line);
            if (!message || message->fields.size() != 1) return;
            const QString& value = message->fields.first();
            if (message->verb == "navigate") {
                banner.Navigate(value);
            } else if (message->verb == "border") {
                banner.SetShowBorder(value == QLatin1String("1"));
            } else if (message->verb == "contextmenu") {
                banner.SetContextMenu(value == QLatin1String("1"));
            }
    });
    banner.Create(nullptr, 0);
    return app.exec();
}
