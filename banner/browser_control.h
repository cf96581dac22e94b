// The browser that the banner's views host. It lives in a module of its own, loaded only when
// the first view needs it, so that the program starts without the browser's libraries.
#pragma once

#include <QString>
#include <QUrl>
#include <QVariant>
#include <functional>
#include <optional>

#include "page_document.h"

class QWidget;
class IBrowserControl;

// What a browser tells the view that hosts it. Everything happens on the window thread.
class IBrowserEvents {
  public:
    // Every navigation of the page, frames included. False cancels it: the page stays.
    virtual bool BeforeNavigate(const QUrl& url) = 0;
    // The page asks for a new window: the browser that should show it, or null to refuse.
    // `userGesture` tells whether the request comes from the user's click or key press in the
    // page rather than from a script on its own.
    virtual IBrowserControl* NewWindow(bool userGesture) = 0;
    // The top-level page finished loading (frames do not count); `loaded` is false when it could
    // not be loaded (no server, no network), and the browser then shows nothing of its own.
    virtual void DocumentComplete(const QString& url, bool loaded) = 0;
    // Then the page's document has been looked at: `document` describes it, or is empty when
    // the page has none that can be inspected. Not reported when another load has begun
    // meanwhile: that one is looked at instead.
    virtual void DocumentChecked(const QString& url,
                                 const std::optional<PageDocumentInfo>& document) = 0;

  protected:
    ~IBrowserEvents() = default;
};

class IBrowserControl {
  public:
    virtual ~IBrowserControl() = default;
    // The widget that shows the page; null for a hidden browser.
    virtual QWidget* Widget() = 0;
    virtual void SetScrollBars(bool shown) = 0;
    virtual void Navigate(const QUrl& url) = 0;
    // The address of the page shown now.
    virtual QUrl Url() const = 0;
    // Runs `script` in the page and hands its result to `done`, which is never called once the
    // browser has gone.
    virtual void RunScript(const QString& script, std::function<void(const QVariant&)> done) = 0;
};

// The module's one entry point. `parent` null makes a hidden browser. The browser never shows a
// box of its own (no alert, confirm or prompt, no file chooser, no console output) and never
// hands an address to the desktop.
using CreateBrowserControlFunction = IBrowserControl* (*)(QWidget* parent, IBrowserEvents* events);
inline constexpr char kCreateBrowserControlSymbol[] = "sortwell_create_browser_control";
// Starts the browser's engine without making a browser yet (the longest single step of starting
// it); the first new browser does it otherwise. Called on the application's thread.
using StartBrowserEngineFunction = void (*)();
inline constexpr char kStartBrowserEngineSymbol[] = "sortwell_start_browser_engine";

// The module also tells which version of these interfaces it was built with; a module of another
// version is not used.
inline constexpr int kBrowserInterfaceVersion = 3;
using BrowserInterfaceVersionFunction = int (*)();
inline constexpr char kBrowserInterfaceVersionSymbol[] = "sortwell_browser_interface_version";
