// Vandrel: creates the settings window, runs its load handler, shows it and runs the event loop.
// A failure is reported by the window and ends the program with a non-zero status.

#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "window/toolkit/qt/form_window.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);  // the window decides when the program ends

    vandrel::toolkit::FormWindow window;
    if (!window.start()) {
        return window.exitStatus();
    }
    const int status = QApplication::exec();

    // A name lookup of a submission may still hang, and Qt waits for its lookup threads when the
    // application object goes. Every file is closed by now, so end without waiting for them.
    if (window.networkUsed()) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
