// A window the size of the main window that starts the helper (first argument, with the page's
// address as second), embeds the helper's window where the banner pane sits, and reports when
// the page has loaded and the longest gap of its own event loop until then.
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstdio>
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(600, 450);
    window.show();
    QElapsedTimer clock; clock.start();
    qint64 last = 0, longest = 0;
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last) longest = std::max(longest, now - last);
        last = now;
    });
    ticks.start(1);
    QProcess helper;
    QObject::connect(&helper, &QProcess::readyReadStandardOutput, [&] {
        while (helper.canReadLine()) {
            const QByteArray line = helper.readLine().trimmed();
            if (line == "loaded") {
                std::printf("loaded after %.1f ms; longest gap %.1f ms\n", clock.nsecsElapsed() / 1e6, longest / 1e6);
                app.quit();
                return;
            }
            QWindow* foreign = QWindow::fromWinId(line.toULongLong());
            QWidget* container = QWidget::createWindowContainer(foreign, &window);
            container->setGeometry(15, 366, 425, 59);
            container->show();
        }
    });
    QTimer::singleShot(0, [&] { helper.start(argv[1], {argv[2]}); });
    return app.exec();
}
