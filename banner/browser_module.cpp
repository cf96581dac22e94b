#include "browser_module.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>
#include <QOpenGLContext>
#include <QPointer>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

// Exported by Qt GUI and declared only in its private headers: the context that every OpenGL
// context made afterwards shares its resources with.
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace sortwell::banner {
namespace {

struct ModuleFunctions {
    CreateBrowserControlFunction create = nullptr;
    StartBrowserEngineFunction startEngine = nullptr;
};

const ModuleFunctions& LoadModule() {
    static const ModuleFunctions functions = [] {
        if (!BrowserCanStart() || !ShareOpenGlContexts()) return ModuleFunctions{};
        // The module stays loaded for the rest of the process.
        QLibrary module(BrowserModulePath());
        if (!module.load()) return ModuleFunctions{};
        const auto version = reinterpret_cast<BrowserInterfaceVersionFunction>(
            module.resolve(kBrowserInterfaceVersionSymbol));
        if (version == nullptr || version() != kBrowserInterfaceVersion) return ModuleFunctions{};
        return ModuleFunctions{reinterpret_cast<CreateBrowserControlFunction>(
                                   module.resolve(kCreateBrowserControlSymbol)),
                               reinterpret_cast<StartBrowserEngineFunction>(
                                   module.resolve(kStartBrowserEngineSymbol))};
    }();
    return functions;
}

// The threads that prepare the browser; the program waits for them when it ends.
std::mutex preparersMutex;
std::vector<std::thread> preparers;

void JoinPreparers() {
    std::vector<std::thread> threads;
    {
        const std::lock_guard<std::mutex> lock(preparersMutex);
        threads.swap(preparers);
    }
    for (std::thread& thread : threads) thread.join();
}

// At exit() (Qt ends the process itself when its X connection breaks, maybe on a preparer's
// own thread, maybe on two threads at once) nothing is waited for: a preparer still running is
// let go, rather than destroyed joinable (std::terminate) or joined (itself, or a thread held in
// exit()).
void LetPreparersGo() {
    std::vector<std::thread> threads;
    {
        const std::lock_guard<std::mutex> lock(preparersMutex);
        threads.swap(preparers);
    }
    for (std::thread& thread : threads) thread.detach();
}

}  // namespace

bool ShareOpenGlContexts() {
    static std::mutex mutex;
    const std::lock_guard<std::mutex> lock(mutex);
    if (qt_gl_global_share_context() != nullptr) return true;
    auto* context = new QOpenGLContext();
    if (!context->create()) {
        delete context;
        return false;
    }
    // Made on this thread; used and deleted on the application's.
    if (context->thread() != qApp->thread()) context->moveToThread(qApp->thread());
    qt_gl_set_global_share_context(context);
    // Routines run newest first: the browser, started later, has shut down by then.
    qAddPostRoutine([] {
        QOpenGLContext* shared = qt_gl_global_share_context();
        qt_gl_set_global_share_context(nullptr);
        delete shared;
    });
    return true;
}

void PrepareBrowserInBackground(QObject* receiver, std::function<void(bool)> done) {
    static const bool joinAtExit = [] {
        qAddPostRoutine(JoinPreparers);
        // A program that ends through exit() destroys no application, but destroys the list
        // of threads.
        std::atexit(LetPreparersGo);
        return true;
    }();
    (void)joinAtExit;
    // Made here, on the application's thread, and only looked at there.
    QPointer<QObject> target(receiver);
    const std::lock_guard<std::mutex> lock(preparersMutex);
    preparers.emplace_back([target = std::move(target), done = std::move(done)]() mutable {
        const bool ready = ShareOpenGlContexts() && LoadBrowserModule();
        QMetaObject::invokeMethod(
            qApp,
            [target = std::move(target), done = std::move(done), ready] {
                if (target) done(ready);
            },
            Qt::QueuedConnection);
    });
}

void StartBrowserEngine() {
    if (const StartBrowserEngineFunction start = LoadModule().startEngine) start();
}

bool BrowserSandboxCanRun() {
    // Asked once: the answer does not change while the program runs.
    static const bool canRun = [] {
        if (geteuid() == 0) return false;
        // The sandbox puts the browser's processes in user namespaces of their own; containers
        // and hardened kernels often forbid them. A short-lived child tries to make one.
        const pid_t child = fork();
        if (child < 0) return false;
        if (child == 0) _exit(unshare(CLONE_NEWUSER) == 0 ? 0 : 1);
        int status = 0;
        while (waitpid(child, &status, 0) < 0) {
            if (errno != EINTR) return false;
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }();
    return canRun;
}

bool BrowserCanStart() {
    if (BrowserModulePath().isEmpty()) return false;
    const bool sandboxOff = qEnvironmentVariableIntValue("QTWEBENGINE_DISABLE_SANDBOX") != 0 ||
                            QCoreApplication::arguments().contains(QStringLiteral("--no-sandbox"));
    return sandboxOff || BrowserSandboxCanRun();
}

bool LoadBrowserModule() { return LoadModule().create != nullptr; }

QString BrowserModulePath() {
    const QString fromEnvironment = qEnvironmentVariable("SORTWELL_BROWSER_MODULE").trimmed();
    if (!fromEnvironment.isEmpty())
        return QFileInfo::exists(fromEnvironment) ? fromEnvironment : QString();
    const QString programDir = QCoreApplication::applicationDirPath();
    // SORTWELL_BROWSER_MODULE_DIR (set by the build): the installed module's folder, relative to
    // the installed program's.
    for (const QString& candidate :
         {programDir + QStringLiteral("/libsortwell-browser.so"),
          programDir + QStringLiteral("/" SORTWELL_BROWSER_MODULE_DIR "/libsortwell-browser.so")}) {
        if (QFileInfo::exists(candidate)) return QFileInfo(candidate).canonicalFilePath();
    }
    return {};
}

IBrowserControl* CreateBrowserControl(QWidget* parent, IBrowserEvents* events) {
    const CreateBrowserControlFunction create = LoadModule().create;
    return create != nullptr ? create(parent, events) : nullptr;
}

}  // namespace sortwell::banner
