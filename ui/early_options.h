// What the program does before it needs a display: --version and --help print and end, and a
// missing or unreachable display is said in one line instead of Qt's abort.
#pragma once

#include <optional>
#include <string>

namespace sortwell::ui {

struct EarlyResult {
    int status;       // the process's exit status
    std::string out;  // for standard output
    std::string err;  // for standard error
};

// The result when the program must end before it starts Qt; nullopt when the window can
// start. `environment` reads a variable (null when unset); `canConnectX` tries the X display
// named (the environment's when empty).
std::optional<EarlyResult> HandleEarly(int argc, const char* const* argv,
                                       const char* (*environment)(const char*),
                                       bool (*canConnectX)(const char* display));

// Whether an X server answers at `display` (DISPLAY when null). The connection stays open until
// ReleaseDisplayProbe: an X server with no client left resets itself, and would refuse the
// program's own connection while it does.
bool CanConnectX(const char* display);
// Closes the connection CanConnectX left open, once the program has its own.
void ReleaseDisplayProbe();

}  // namespace sortwell::ui
