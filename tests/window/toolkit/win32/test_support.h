// Running the message loop of the test's thread for a bounded time.
#pragma once

#include <windows.h>

#include <functional>

namespace vandrel::test {

// Dispatches messages until `done` holds or `ms` have passed; returns whether `done` held.
// `dialog`, when given, gets the dialog manager's keyboard handling, as in the program's loop.
inline bool pumpUntil(const std::function<bool()>& done, DWORD ms, HWND dialog = nullptr) {
    const ULONGLONG deadline = ::GetTickCount64() + ms;
    while (!done()) {
        if (::GetTickCount64() >= deadline) {
            return false;
        }
        MSG message{};
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                continue;
            }
            if (dialog == nullptr || !::IsDialogMessageW(dialog, &message)) {
                ::TranslateMessage(&message);
                ::DispatchMessageW(&message);
            }
        }
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
}

}  // namespace vandrel::test
