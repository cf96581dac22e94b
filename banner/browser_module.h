// Loads the browser module on first use.
#pragma once

#include <QString>
#include <functional>

#include "browser_control.h"

class QObject;

namespace sortwell::banner {

// Whether the browser can start here: its module is found, and its sandbox is either turned off
// (QTWEBENGINE_DISABLE_SANDBOX=1 or the argument --no-sandbox) or able to run. A browser whose
// sandbox cannot run ends the whole program, so it is not started then.
bool BrowserCanStart();
// Whether the browser's sandbox can run here: not as root, and only where the program may make
// user namespaces.
bool BrowserSandboxCanRun();

// Starting the browser takes these steps. Each may be called on its own, so that the event
// loop can run between them; each does what the earlier ones have not done yet.
//
// The browser draws through OpenGL contexts shared with Qt's own. A program linked with the
// browser gets the shared context while its application object is built, which costs the first
// paint about 100 ms; with the module loaded later, the context is made here instead. Without
// OpenGL on the display this fails, and the browser, which would end the program then, is not
// started. May be called on any thread: the context is handed to the application's thread.
bool ShareOpenGlContexts();
// Loads the module; false when it cannot be loaded (the program was built without it, or its
// libraries are missing). May be called on any thread.
bool LoadBrowserModule();
// The two steps above on a thread of their own; `done` is then called on the application's
// thread with their outcome, unless `receiver` has gone by then.
void PrepareBrowserInBackground(QObject* receiver, std::function<void(bool ready)> done);
// Starts the browser's engine; on the application's thread, once the module is loaded.
void StartBrowserEngine();
// A new browser from the module, or null when the module cannot be loaded.
IBrowserControl* CreateBrowserControl(QWidget* parent, IBrowserEvents* events);

// The file that CreateBrowserControl loads: SORTWELL_BROWSER_MODULE when set and not empty,
// else "libsortwell-browser.so" beside the program (a build tree), else in the private library
// folder where it is installed, found from the program's folder (e.g. "../lib/<multiarch>/sortwell"
// from "bin"); empty when that file does not exist. A module built for other interfaces is not used.
QString BrowserModulePath();

}  // namespace sortwell::banner
