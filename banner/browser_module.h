// Loads the browser module on first use.
#pragma once

#include <QString>

#include "browser_control.h"

namespace sortwell::banner {

// Whether the browser can start here: its module is found, and its sandbox is either turned off
// (QTWEBENGINE_DISABLE_SANDBOX=1 or the argument --no-sandbox) or able to run. A browser whose
// sandbox cannot run ends the whole program, so it is not started then.
bool BrowserCanStart();
// Whether the browser's sandbox can run here: not as root, and only where the program may make
// user namespaces.
bool BrowserSandboxCanRun();

// Starting the browser takes three steps of about 100 ms each on this thread. Each may be
// called on its own, so that the event loop can run between them; each does what the earlier
// ones have not done yet.
//
// The browser draws through OpenGL contexts shared with Qt's own. A program linked with the
// browser gets the shared context while its application object is built, which costs the first
// paint about 100 ms; with the module loaded later, the context is made here instead. Without
// OpenGL on the display this fails, and the browser, which would end the program then, is not
// started.
bool ShareOpenGlContexts();
// Loads the module; false when it cannot be loaded (the program was built without it, or its
// libraries are missing).
bool LoadBrowserModule();
// A new browser from the module, or null when the module cannot be loaded.
IBrowserControl* CreateBrowserControl(QWidget* parent, IBrowserEvents* events);

// The file that CreateBrowserControl loads: SORTWELL_BROWSER_MODULE when set and not empty,
// else "libsortwell-browser.so" beside the program (a build tree), else in the private library
// folder where it is installed, found from the program's folder (e.g. "../lib/<multiarch>/sortwell"
// from "bin"); empty when that file does not exist. A module built for other interfaces is not used.
QString BrowserModulePath();

}  // namespace sortwell::banner
