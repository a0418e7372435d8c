// The floor for the Windows start-up benchmark: a bare Win32 window with the same controls as the
// settings window, the same manifest (common controls 6, per-monitor DPI) and nothing else (no
// files, no banner, no font fitting, no model). Its client area is the settings window's at 96 dpi.

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <initializer_list>

#include "vandrel_version.h"

namespace {

// AdjustWindowRectEx grows this client size to the outer size that CreateWindowExW needs.
constexpr int clientWidth = 322;
constexpr int clientHeight = 422;
// Without WS_THICKFRAME or WS_MAXIMIZEBOX, the user cannot resize the window.
constexpr DWORD windowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

// Only WM_DESTROY is handled. PostQuitMessage(0) makes GetMessageW return 0, which ends the loop
// in wWinMain.
LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) {
        ::PostQuitMessage(0);
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

// Each control gets the shared message font. Passing FALSE skips a redraw, which is not needed
// because the window is still hidden.
HWND child(HWND parent, const wchar_t* windowClass, const wchar_t* text, DWORD style, int x, int y,
           int width, int height, HFONT font) {
    const HWND control =
        ::CreateWindowExW(0, windowClass, text, WS_CHILD | WS_VISIBLE | style, x, y, width, height,
                          parent, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return control;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    // This registers the standard control classes of the common controls library that the manifest
    // selects.
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    // This is the system's dialog text font. One handle serves every control and is deleted only
    // after the loop.
    const HFONT font = ::CreateFontIndirectW(&metrics.lfMessageFont);

    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // A class brush given as a system colour must be the colour index plus one.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    windowClass.lpszClassName = L"Floor";
    ::RegisterClassExW(&windowClass);
    RECT frame{0, 0, clientWidth, clientHeight};
    ::AdjustWindowRectEx(&frame, windowStyle, FALSE, 0);
    // The outer size is the frame's width and height, which take in the caption and borders around
    // the 322 x 422 client area.
    const HWND window = ::CreateWindowExW(
        0, L"Floor", L"Floor", windowStyle, CW_USEDEFAULT, CW_USEDEFAULT, frame.right - frame.left,
        frame.bottom - frame.top, nullptr, nullptr, instance, nullptr);

    // The banner's box, with a plain picture of its size.
    const HDC screen = ::GetDC(nullptr);
    // The bitmap is never drawn on, because only its 304 x 121 size matters here.
    const HBITMAP picture = ::CreateCompatibleBitmap(screen, 304, 121);
    ::ReleaseDC(nullptr, screen);
    ::SendMessageW(child(window, WC_STATICW, L"", SS_BITMAP, 8, 8, 304, 121, font), STM_SETIMAGE,
                   IMAGE_BITMAP, reinterpret_cast<LPARAM>(picture));
    const wchar_t* captions[] = {L"Aufl\u00f6sung:", L"Beschleunigung:", L"Wasserdetails:",
                                 L"FPS Ausgleich:",  L"Soundeffekte:",   L"Musiklautst\u00e4rke:",
                                 L"Rendermodus:"};
    // There are seven rows, 32 pixels apart, from y 136 to 328. Each caption spans x 16 to 105 and
    // each combo box starts at x 200.
    for (int i = 0; i < 7; ++i) {
        child(window, WC_STATICW, captions[i], SS_LEFTNOWORDWRAP, 16, 136 + 32 * i, 89, 17, font);
        // For a combo box, the height of 100 includes its drop-down list, while the edit field's
        // height follows the font.
        const HWND combo = child(window, WC_COMBOBOXW, L"", CBS_DROPDOWN | WS_TABSTOP, 200,
                                 136 + 32 * i, 113, 100, font);
        for (const wchar_t* item : {L"Laut", L"Normal", L"Leise"}) {
            ::SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
        }
    }
    // The empty wide literal in front makes the adjacent narrow version macro a wide string.
    child(window, WC_STATICW, L"" VANDREL_VERSION_LABEL, 0, 136, 400, 65, 17, font);
    child(window, WC_BUTTONW, L"\u00dcbernehmen", WS_TABSTOP, 16, 360, 81, 33, font);
    child(window, WC_BUTTONW, L"in Highscore eintragen", WS_TABSTOP, 104, 360, 121, 33, font);
    child(window, WC_BUTTONW, L"Beenden", WS_TABSTOP, 232, 360, 81, 33, font);

    ::ShowWindow(window, show);
    MSG message{};
    // GetMessageW returns -1 on an error. The test for greater than 0 stops the loop on that as
    // well as on WM_QUIT.
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (!::IsDialogMessageW(window, &message)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
    ::DeleteObject(picture);
    ::DeleteObject(font);
    // Both objects are deleted only after the window and its controls are destroyed.
    return 0;
}
