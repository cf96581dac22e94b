// The banner's browser in a process of its own, for bench/banner_embed.sh: shows the page given
// in a frameless window, prints that window's id, then "loaded" once the page has loaded.
#include <QApplication>
#include <QWebEngineView>
#include <QUrl>
#include <cstdio>
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWebEngineView view;
    view.setWindowFlags(Qt::FramelessWindowHint);
    view.resize(425, 59);
    view.load(QUrl(QString::fromLocal8Bit(argv[1])));
    view.show();
    std::printf("%llu\n", static_cast<unsigned long long>(view.winId()));
    std::fflush(stdout);
    QObject::connect(&view, &QWebEngineView::loadFinished, [](bool) { std::printf("loaded\n"); std::fflush(stdout); });
    return app.exec();
}
