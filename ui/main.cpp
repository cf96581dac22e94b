// sortwell: the desktop application.
#include "address_tool_app.h"

int main(int argc, char** argv) {
    CAddressToolApp app(argc, argv);
    return app.InitInstance();
}
