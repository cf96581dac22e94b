/*
 * Decides from the arguments, the environment and one trial connection whether the program ends
 * before Qt starts. HandleEarly reads variables and tests the X display only through the two
 * functions it is given, and an empty result means the start goes on. CanConnectX has the form of
 * that test: it connects with xcb and keeps a working connection in a file-wide pointer, which
 * ReleaseDisplayProbe closes and clears.
 */
#include "early_options.h"

#include <xcb/xcb.h>

#include <string_view>

#include "sortwell_version.h"

namespace sortwell::ui {
namespace {

constexpr const char kHelp[] =
    "Usage: sortwell [Qt options] [--no-sandbox]\n"
    "Cleans and reshapes e-mail address lists in a window: merges lists, removes repeated\n"
    "addresses, orders or shuffles them, leaves out excluded addresses, inserts test\n"
    "addresses, and writes one file or numbered split files.\n"
    "\n"
    "  --help        show this help and end\n"
    "  --version     show the version and end\n"
    "  --no-sandbox  run the banner's browser without its sandbox\n"
    "\n"
    "The window needs a display (DISPLAY or WAYLAND_DISPLAY). sortwell-cli(1) runs the same\n"
    "jobs without one.\n";

// A variable set to the empty text counts as unset.
bool Set(const char* value) { return value != nullptr && *value != '\0'; }

}  // namespace

std::optional<EarlyResult> HandleEarly(int argc, const char* const* argv,
                                       const char* (*environment)(const char*),
                                       bool (*canConnectX)(const char* display)) {
    std::string_view platform;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--version") return EarlyResult{0, "sortwell " SORTWELL_VERSION "\n", {}};
        if (arg == "--help" || arg == "-h") return EarlyResult{0, kHelp, {}};
        // A later platform argument replaces an earlier one; as the last argument, with no value
        // after it, it is ignored.
        if ((arg == "-platform" || arg == "--platform") && i + 1 < argc) platform = argv[i + 1];
    }
    // The variable counts only when the arguments name no platform.
    if (platform.empty() && Set(environment("QT_QPA_PLATFORM")))
        platform = environment("QT_QPA_PLATFORM");
    // Platforms without a display server of their own (offscreen, vnc, …) are Qt's concern.
    const std::string_view name = platform.substr(0, platform.find(':'));
    // The name ends at the first colon, so options after it do not matter; an empty name goes on
    // to the display checks.
    if (!name.empty() && name != "xcb" && name != "wayland" && name != "wayland-egl")
        return std::nullopt;
    const bool wayland = Set(environment("WAYLAND_DISPLAY"));
    const bool x = Set(environment("DISPLAY"));
    // A wayland platform needs WAYLAND_DISPLAY itself; otherwise either variable will do.
    if (name.starts_with("wayland") ? !wayland : (!x && !wayland))
        return EarlyResult{
            1, {}, "sortwell: no display to open the window on (DISPLAY is not set)\n"};
    // With only an X display, or X asked for: it must answer.
    if ((name == "xcb" || !wayland) && !canConnectX(nullptr))
        return EarlyResult{
            1,
            {},
            "sortwell: cannot open display \"" + std::string(environment("DISPLAY")) + "\"\n"};
    return std::nullopt;
}

namespace {
xcb_connection_t* g_probe = nullptr;
}

bool CanConnectX(const char* display) {
    // An earlier probe is closed first, so the pointer to an open connection is never overwritten.
    ReleaseDisplayProbe();
    xcb_connection_t* connection = xcb_connect(display, nullptr);
    // xcb reports a failed connect through the connection's error state, not by a null pointer,
    // and even a failed connection has to be disconnected to free it.
    const bool ok = connection != nullptr && xcb_connection_has_error(connection) == 0;
    if (ok) {
        g_probe = connection;
    } else if (connection != nullptr) {
        xcb_disconnect(connection);
    }
    return ok;
}

void ReleaseDisplayProbe() {
    if (g_probe != nullptr) xcb_disconnect(g_probe);
    // Cleared so that a second call does not close the same connection twice.
    g_probe = nullptr;
}

}  // namespace sortwell::ui
