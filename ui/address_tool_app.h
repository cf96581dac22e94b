// The application: prepares Qt, runs the main window and ends when it closes.
#pragma once

#include <QApplication>

class AddressToolApp : public QApplication {
    Q_OBJECT

  public:
    AddressToolApp(int& argc, char** argv);

    // Runs the main window; the process's exit code.
    int InitInstance();
};
