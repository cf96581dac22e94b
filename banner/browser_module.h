// Loads the browser module on first use.
#pragma once

#include <QString>

#include "browser_control.h"

namespace sortwell::banner {

// A new browser from the module, or null when the module cannot be loaded (the program was
// built without it, or its libraries are missing).
IBrowserControl* CreateBrowserControl(QWidget* parent, IBrowserEvents* events);

// The file that CreateBrowserControl loads: SORTWELL_BROWSER_MODULE when set and not empty,
// else "libsortwell-browser.so" beside the program, else in "../lib/sortwell" from it.
QString BrowserModulePath();

}  // namespace sortwell::banner
