#include "browser_module.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>
#include <QOpenGLContext>

// Exported by Qt GUI and declared only in its private headers: the context that every OpenGL
// context made afterwards shares its resources with.
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace sortwell::banner {
namespace {

CreateBrowserControlFunction LoadModule() {
    static const CreateBrowserControlFunction create = []() -> CreateBrowserControlFunction {
        if (!BrowserCanStart()) return nullptr;
        const QString path = BrowserModulePath();
        ShareOpenGlContexts();
        // The module stays loaded for the rest of the process.
        QLibrary module(path);
        if (!module.load()) return nullptr;
        return reinterpret_cast<CreateBrowserControlFunction>(
            module.resolve(kCreateBrowserControlSymbol));
    }();
    return create;
}

}  // namespace

void ShareOpenGlContexts() {
    if (QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts) ||
        qt_gl_global_share_context() != nullptr) {
        return;
    }
    auto* context = new QOpenGLContext(QCoreApplication::instance());
    if (!context->create()) {
        // No OpenGL on this display: the browser goes without the shared context.
        delete context;
        return;
    }
    qt_gl_set_global_share_context(context);
}

bool BrowserCanStart() {
    if (BrowserModulePath().isEmpty()) return false;
    if (geteuid() != 0) return true;
    return qEnvironmentVariableIntValue("QTWEBENGINE_DISABLE_SANDBOX") != 0 ||
           QCoreApplication::arguments().contains(QStringLiteral("--no-sandbox"));
}

bool LoadBrowserModule() { return LoadModule() != nullptr; }

QString BrowserModulePath() {
    const QString fromEnvironment = qEnvironmentVariable("SORTWELL_BROWSER_MODULE").trimmed();
    if (!fromEnvironment.isEmpty()) return fromEnvironment;
    const QString programDir = QCoreApplication::applicationDirPath();
    for (const QString& candidate :
         {programDir + QStringLiteral("/libsortwell-browser.so"),
          programDir + QStringLiteral("/../lib/sortwell/libsortwell-browser.so")}) {
        if (QFileInfo::exists(candidate)) return QFileInfo(candidate).canonicalFilePath();
    }
    return {};
}

IBrowserControl* CreateBrowserControl(QWidget* parent, IBrowserEvents* events) {
    const CreateBrowserControlFunction create = LoadModule();
    return create != nullptr ? create(parent, events) : nullptr;
}

}  // namespace sortwell::banner
