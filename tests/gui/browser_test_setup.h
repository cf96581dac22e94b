// Starts the banner's browser the way the tests need it: without its sandbox when run as root
// (or wherever the sandbox cannot run), drawing in software, and with every host name but the
// local test server unreachable.
#pragma once

#include <QApplication>
#include <QtTest>
#include <memory>
#include <vector>

#include "browser_control.h"
#include "browser_module.h"

namespace sortwell::testing {

// Runs `script` in the browser's page and waits for its result; "<timeout>" when none came.
inline QVariant RunScript(IBrowserControl* browser, const QString& script, int timeoutMs = 20000) {
    struct Outcome {
        bool done = false;
        QVariant result;
    };
    // Shared, so that a result arriving after the timeout lands somewhere that still exists.
    auto outcome = std::make_shared<Outcome>();
    browser->RunScript(script, [outcome](const QVariant& result) {
        outcome->result = result;
        outcome->done = true;
    });
    if (!QTest::qWaitFor([&] { return outcome->done; }, timeoutMs))
        return QStringLiteral("<timeout>");
    return outcome->result;
}

// Waits until the page takes mouse input. The browser drops input that reaches a page before
// its first frame has been shown, so a test that clicks must wait for this first: it moves the
// pointer over `input` (the widget that takes the browser's mouse input) until the page has
// seen a move.
inline bool WaitUntilThePageTakesInput(IBrowserControl* browser, QWidget* input,
                                       int timeoutMs = 20000) {
    RunScript(browser,
              QStringLiteral("window.tookInput = false; document.addEventListener('mousemove',"
                             " () => { window.tookInput = true; }); true"),
              timeoutMs);
    int step = 0;
    return QTest::qWaitFor(
        [&] {
            // Two points in turn, so that every move is a real one.
            QTest::mouseMove(input, QPoint(1 + step % 2, 1));
            ++step;
            return RunScript(browser, QStringLiteral("window.tookInput"), timeoutMs).toBool();
        },
        timeoutMs);
}

// The centre of the page element with the given id, in the coordinates of the browser's widget.
inline QPoint ElementCentre(IBrowserControl* browser, const QString& id) {
    const QVariantList centre =
        RunScript(browser, QStringLiteral("(r => [r.left + r.width / 2, r.top + r.height / 2])("
                                          "document.getElementById('%1').getBoundingClientRect())")
                               .arg(id))
            .toList();
    if (centre.size() != 2) return QPoint(-1, -1);
    return QPoint(qRound(centre[0].toDouble()), qRound(centre[1].toDouble()));
}

// Clicks the page element with the given id as the user would: with the mouse.
inline void ClickElement(IBrowserControl* browser, QWidget* input, const QString& id) {
    QTest::mouseClick(input, Qt::LeftButton, {}, ElementCentre(browser, id));
}

template <typename TestObject>
int RunBrowserTests(int argc, char** argv) {
    // The browser refuses to run as root with its sandbox on.
    if (!sortwell::banner::BrowserSandboxCanRun()) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // The browser takes its own switches from the program's arguments; Qt Test gets the rest.
    std::vector<char*> appArgs(argv, argv + argc);
    char disableGpu[] = "--disable-gpu";
    char offline[] = "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1";
    char noProxy[] = "--no-proxy-server";
    char quiet[] = "--disable-background-networking";
    for (char* arg : {disableGpu, offline, noProxy, quiet}) appArgs.push_back(arg);
    int appArgc = static_cast<int>(appArgs.size());
    appArgs.push_back(nullptr);
    QApplication app(appArgc, appArgs.data());
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestObject test;
    return QTest::qExec(&test, argc, argv);
}

}  // namespace sortwell::testing
