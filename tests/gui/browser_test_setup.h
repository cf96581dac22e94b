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
