// sortwell: the desktop application.
#include <cstdio>
#include <cstdlib>

#include "address_tool_app.h"
#include "early_options.h"

// Runs the early checks before any Qt object exists, and prints their texts and returns their
// status if they end the program. Otherwise the display probe is released only after the
// application object is built, so that its connection overlaps the probe's.
int main(int argc, char** argv) {
    if (const auto early = sortwell::ui::HandleEarly(
            argc, argv, [](const char* name) -> const char* { return std::getenv(name); },
            &sortwell::ui::CanConnectX)) {
        std::fputs(early->out.c_str(), stdout);
        std::fputs(early->err.c_str(), stderr);
        return early->status;
    }
    AddressToolApp app(argc, argv);
    sortwell::ui::ReleaseDisplayProbe();
    return app.InitInstance();
}
