// Vandrel on Windows: creates the settings window, runs its load handler, shows it and runs the
// message loop. A failure is reported by the window and ends the program with status 1.

#include <windows.h>

#include "window/toolkit/win32/form_window.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    vandrel::toolkit::FormWindow window;
    if (!window.start()) {
        return window.exitStatus();
    }
    MSG message{};
    BOOL got = FALSE;
    while ((got = ::GetMessageW(&message, nullptr, 0, 0)) != 0 && got != -1) {
        // The dialog manager moves the focus with Tab and presses a focused button with Enter.
        if (!::IsDialogMessageW(window.window(), &message)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
    const int status = window.exitStatus();
    // A request's name lookup may still hang on one of WinHTTP's threads. Every file is closed by
    // now, so the process ends without waiting for it.
    if (window.networkUsed()) {
        ::ExitProcess(static_cast<UINT>(status));
    }
    return status;
}
