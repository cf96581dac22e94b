// Measures the desktop window: how long its event loop stalls while a large job runs from it,
// and renders it to a picture for the documentation.
//
//   sortwell-gui-bench stall OUTPUT_DIR EXCLUDE_FILE INPUT...   (the W1 job)
//   sortwell-gui-bench screenshot OUTPUT.png         (the main window, with its banner page
//                                                    once loaded, or after 20 s)
//   sortwell-gui-bench screenshot-about OUTPUT.png   (the About box)
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "about_dlg.h"
#include "address_tool_dlg.h"
#include "banner_view.h"
#include "desktop_services.h"
#include "gui_doubles.h"
#include "input_file_list.h"

namespace {

using sortwell::testing::DesktopDoubles;

template <typename T>
T* Find(AddressToolDlg& dialog, const char* name) {
    T* widget = dialog.findChild<T*>(QLatin1String(name));
    if (widget == nullptr) qFatal("no widget named %s", name);
    return widget;
}

template <typename Window>
int Screenshot(const QString& output) {
    // A grab draws the window's widgets: a helper process's window in the pane is not one.
    qputenv("SORTWELL_BANNER_PROCESS", "0");
    Window window;
    QEventLoop settled;
    if (auto* banner = window.template findChild<BannerView*>()) {
        QObject::connect(banner, &BannerView::browserStarted, &settled, [&settled, banner] {
            if (banner->Browser() == nullptr) settled.quit();
        });
        // Give the browser a moment to draw the page it has loaded.
        QObject::connect(banner, &BannerView::documentCompleted, &settled,
                         [&settled] { QTimer::singleShot(1000, &settled, &QEventLoop::quit); });
        QTimer::singleShot(20000, &settled, &QEventLoop::quit);
    } else {
        QTimer::singleShot(0, &settled, &QEventLoop::quit);
    }
    window.show();
    settled.exec();
    return window.grab().save(output) ? 0 : 1;
}

int Stall(const QString& outputDir, const QString& exclude, const QStringList& inputs) {
    DesktopDoubles doubles;
    auto& dialogs = doubles.dialogs;
    auto& boxes = doubles.boxes;

    AddressToolDlg dialog;
    dialog.show();
    QApplication::processEvents();

    Find<InputFileList>(dialog, "fileList")->InsertAtTop(inputs);
    dialogs.openFileAnswers.enqueue(exclude);
    QElapsedTimer loading;
    loading.start();
    Find<QPushButton>(dialog, "browseExclusionButton")->click();
    const double clickMs = loading.nsecsElapsed() / 1e6;
    auto* exclusionField = Find<QLineEdit>(dialog, "exclusionFileEdit");
    while (exclusionField->text().isEmpty()) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    std::printf("exclusion list: choice returned in %.1f ms, loaded after %.1f ms\n", clickMs,
                loading.nsecsElapsed() / 1e6);
    for (const char* name : {"removeDuplicatesCheck", "orderCheck", "testAddressCheck",
                             "excludeCheck", "splitRadio", "layoutAddressNameContactRadio"}) {
        Find<QAbstractButton>(dialog, name)->click();
    }
    Find<QComboBox>(dialog, "orderCombo")->setCurrentIndex(1);
    Find<QLineEdit>(dialog, "testAddressEdit")->setText("test@example.com");
    Find<QLineEdit>(dialog, "intervalEdit")->setText("1000");
    Find<QLineEdit>(dialog, "maxLinesEdit")->setText("1000000");
    dialogs.saveAnswers.enqueue(outputDir + "/out.txt");

    // A 1 ms timer: the longest gap between two ticks is the longest stall of the loop.
    std::vector<qint64> gaps;
    QElapsedTimer clock;
    qint64 last = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        gaps.push_back(now - last);
        last = now;
        if (!dialog.JobRunning()) QApplication::quit();
    });

    clock.start();
    Find<QPushButton>(dialog, "startButton")->click();
    last = clock.nsecsElapsed();
    ticker.start();
    QApplication::exec();
    const double seconds = clock.nsecsElapsed() / 1e9;

    std::sort(gaps.begin(), gaps.end());
    auto ms = [](qint64 ns) { return ns / 1e6; };
    const qint64 p99 = gaps.empty() ? 0 : gaps[gaps.size() * 99 / 100];
    std::printf("job %.2f s, %zu ticks, longest stall %.1f ms, 99th percentile %.2f ms\n", seconds,
                gaps.size(), gaps.empty() ? 0.0 : ms(gaps.back()), ms(p99));
    for (const auto& box : boxes.shown) std::printf("box: %s\n", qPrintable(box.text));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == "screenshot") return Screenshot<AddressToolDlg>(args[2]);
    if (args.size() == 3 && args[1] == "screenshot-about") return Screenshot<AboutDlg>(args[2]);
    if (args.size() >= 5 && args[1] == "stall") return Stall(args[2], args[3], args.mid(4));
    std::fprintf(stderr,
                 "usage: sortwell-gui-bench stall OUTPUT_DIR EXCLUDE_FILE INPUT...\n"
                 "       sortwell-gui-bench screenshot OUTPUT.png\n"
                 "       sortwell-gui-bench screenshot-about OUTPUT.png\n");
    return 2;
}
