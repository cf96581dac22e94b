// A small HTTP server on 127.0.0.1 for the banner's tests: serves fixed pages and records what
// was asked for. It lives as long as the test that made it.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

namespace sortwell::testing {

// All work happens in slots run by the event loop, so a test must keep that loop turning while it
// waits for a page. Each connection gets one answer and is then closed.
class LocalHttpServer : public QObject {
  public:
    struct Page {
        QByteArray contentType;
        QByteArray body;
        QByteArray status = "200 OK";
        QByteArray extraHeaders;  // each ending in CR LF
    };

    LocalHttpServer() {
        connect(&server_, &QTcpServer::newConnection, this, &LocalHttpServer::Accept);
        // Port 0 lets the system pick a free port, which Url() reads back. A failure to listen
        // shows only through Listening().
        server_.listen(QHostAddress::LocalHost, 0);
    }

    bool Listening() const { return server_.isListening(); }
    void Serve(const QString& path, const QByteArray& contentType, const QByteArray& body) {
        pages_.insert(path, {contentType, body, "200 OK", {}});
    }
    void Serve(const QString& path, const Page& page) { pages_.insert(path, page); }
    QUrl Url(const QString& path) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path));
    }
    // The paths asked for, in order.
    const QStringList& Requested() const { return requested_; }

  private:
    void Accept() {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Read(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    void Read(QTcpSocket* socket) {
        // A request may arrive in pieces, so the bytes are gathered per socket until the blank
        // line that ends the headers. "GET /a HT" alone just waits for the next readyRead.
        QByteArray& request = buffers_[socket];
        request += socket->readAll();
        if (!request.contains("\r\n\r\n")) return;
        const QList<QByteArray> firstLine = request.left(request.indexOf("\r\n")).split(' ');
        // This ends the life of the request reference above, so it must not be used from here on;
        // firstLine holds its own copies.
        buffers_.remove(socket);
        // "GET /a HTTP/1.1" splits into three parts and the second is the path. A query string
        // stays part of it, so a page is found only under exactly the text that was asked for.
        const QString path =
            firstLine.size() >= 2 ? QString::fromLatin1(firstLine[1]) : QStringLiteral("/");
        requested_.append(path);
        const auto page = pages_.constFind(path);
        QByteArray response;
        if (page == pages_.constEnd()) {
            response =
                "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 9\r\n"
                "Connection: close\r\n\r\nnot found";
        } else {
            response = "HTTP/1.1 " + page->status + "\r\nContent-Type: " + page->contentType +
                       "\r\nContent-Length: " + QByteArray::number(page->body.size()) + "\r\n" +
                       page->extraHeaders + "Cache-Control: no-store\r\nConnection: close\r\n\r\n" +
                       page->body;
        }
        socket->write(response);
        // Qt closes the connection only after the pending bytes are written; the disconnected
        // signal then deletes the socket.
        socket->disconnectFromHost();
    }

    QTcpServer server_;
    QHash<QString, Page> pages_;
    QHash<QTcpSocket*, QByteArray> buffers_;
    QStringList requested_;
};

}  // namespace sortwell::testing
