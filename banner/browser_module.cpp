#include "browser_module.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>
#include <QOpenGLContext>
#include <cerrno>

// Exported by Qt GUI and declared only in its private headers: the context that every OpenGL
// context made afterwards shares its resources with.
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace sortwell::banner {
namespace {

CreateBrowserControlFunction LoadModule() {
    static const CreateBrowserControlFunction create = []() -> CreateBrowserControlFunction {
        if (!BrowserCanStart() || !ShareOpenGlContexts()) return nullptr;
        // The module stays loaded for the rest of the process.
        QLibrary module(BrowserModulePath());
        if (!module.load()) return nullptr;
        const auto version = reinterpret_cast<BrowserInterfaceVersionFunction>(
            module.resolve(kBrowserInterfaceVersionSymbol));
        if (version == nullptr || version() != kBrowserInterfaceVersion) return nullptr;
        return reinterpret_cast<CreateBrowserControlFunction>(
            module.resolve(kCreateBrowserControlSymbol));
    }();
    return create;
}

}  // namespace

bool ShareOpenGlContexts() {
    if (qt_gl_global_share_context() != nullptr) return true;
    auto* context = new QOpenGLContext();
    if (!context->create()) {
        delete context;
        return false;
    }
    qt_gl_set_global_share_context(context);
    // Routines run newest first: the browser, started later, has shut down by then.
    qAddPostRoutine([] {
        QOpenGLContext* shared = qt_gl_global_share_context();
        qt_gl_set_global_share_context(nullptr);
        delete shared;
    });
    return true;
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

bool LoadBrowserModule() { return LoadModule() != nullptr; }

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
    const CreateBrowserControlFunction create = LoadModule();
    return create != nullptr ? create(parent, events) : nullptr;
}

}  // namespace sortwell::banner
