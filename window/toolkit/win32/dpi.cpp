/*
 * Converts twips and system sizes to pixels at a given DPI. Four per-monitor functions of user32
 * are looked up once, in a function-local static, on the first call that needs them. Each public
 * function uses the per-DPI function when it was found, and otherwise scales the value for the
 * system DPI by dpi over systemDpi() with MulDiv.
 */
#include "window/toolkit/win32/dpi.h"

#include <cmath>

#include "window/toolkit/win32/system_function.h"

namespace vandrel::toolkit {
namespace {

// What Windows 10 added for per-monitor DPI, looked up at run time so that older systems still
// start the program (with the DPI of the system).
struct DpiFunctions {
    // A null pointer means the function was not found; every caller tests it before calling.
    decltype(&::GetDpiForWindow) forWindow = nullptr;
    decltype(&::AdjustWindowRectExForDpi) adjustWindowRect = nullptr;
    decltype(&::SystemParametersInfoForDpi) parametersInfo = nullptr;
    decltype(&::GetSystemMetricsForDpi) systemMetrics = nullptr;

    DpiFunctions() {
        // user32 is already in the process, since this file calls its functions directly, so no
        // load and no reference are needed.
        const HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
        lookUp(user32, "GetDpiForWindow", forWindow);
        lookUp(user32, "AdjustWindowRectExForDpi", adjustWindowRect);
        lookUp(user32, "SystemParametersInfoForDpi", parametersInfo);
        lookUp(user32, "GetSystemMetricsForDpi", systemMetrics);
    }

    // The pointer type is taken from the field, so each name is looked up with the type of the
    // field it fills.
    template <typename Function>
    static void lookUp(HMODULE module, const char* name, Function& function) {
        function = systemFunction<Function>(module, name);
    }
};

const DpiFunctions& dpiFunctions() {
    // A function-local static is built once, on the first call.
    static const DpiFunctions functions;
    return functions;
}

}  // namespace

// MulDiv rounds to the nearest pixel: 4830 twips give 322 pixels at 96 dpi and 483 at 144 dpi.
int pixels(int twips, UINT dpi) {
    return ::MulDiv(twips, static_cast<int>(dpi), twipsPerInch);
}

RECT pixelRect(const Geometry& twips, UINT dpi) {
    const int left = pixels(twips.left, dpi);
    const int top = pixels(twips.top, dpi);
    // Width and height are converted on their own, so a box's pixel size does not change with its
    // position.
    return {left, top, left + pixels(twips.width, dpi), top + pixels(twips.height, dpi)};
}

UINT systemDpi() {
    const HDC screen = ::GetDC(nullptr);
    const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(nullptr, screen);
    // A result of zero or less falls back to 96 dpi.
    return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

UINT dpiOf(HWND window) {
    const auto& f = dpiFunctions();
    return f.forWindow != nullptr ? f.forWindow(window) : systemDpi();
}

int metric(int index, UINT dpi) {
    const auto& f = dpiFunctions();
    // Fallback example: a metric of 2 pixels at a system DPI of 96 becomes 3 at 144.
    return f.systemMetrics != nullptr ? f.systemMetrics(index, dpi)
                                      : ::MulDiv(::GetSystemMetrics(index), static_cast<int>(dpi),
                                                 static_cast<int>(systemDpi()));
}

LOGFONTW dialogFont(UINT dpi) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    const auto& f = dpiFunctions();
    // When the per-DPI call fails, the code also falls through to the system-DPI path.
    if (f.parametersInfo != nullptr &&
        f.parametersInfo(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi)) {
        return metrics.lfMessageFont;
    }
    ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    // The negative character height keeps its sign through MulDiv: -12 at 96 dpi becomes -18 at
    // 144.
    metrics.lfMessageFont.lfHeight = ::MulDiv(metrics.lfMessageFont.lfHeight, static_cast<int>(dpi),
                                              static_cast<int>(systemDpi()));
    return metrics.lfMessageFont;
}

RECT frameAt(UINT dpi, DWORD style, DWORD exStyle) {
    RECT frame{0, 0, pixels(clientWidth, dpi), pixels(clientHeight, dpi)};
    const auto& f = dpiFunctions();
    if (f.adjustWindowRect != nullptr) {
        // No menu is counted. Adjusting grows the rectangle into negative left and top, and the
        // offset then moves it back to the origin, so right and bottom are the outer width and
        // height.
        f.adjustWindowRect(&frame, style, FALSE, exStyle, dpi);
    } else {
        ::AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    }
    ::OffsetRect(&frame, -frame.left, -frame.top);
    return frame;
}

RECT startingPlaceIn(const RECT& area, const RECT& frame) {
    // The work area goes in as left, top, width and height, and the placed frame comes back as a
    // RECT again.
    const ScreenRect place = startingPlace(
        {.left = area.left, .top = area.top, .width = area.right - area.left,
         .height = area.bottom - area.top},
        frame.right - frame.left, frame.bottom - frame.top);
    return RECT{place.left, place.top, place.left + place.width, place.top + place.height};
}

LONG fontHeight(double pointSize, UINT dpi) {
    // A negative height asks for the character height: 9 points at 96 dpi give 9 × 96 / 72 = 12,
    // so the result is -12.
    return -std::lround(pointSize * dpi / pointsPerInch);
}

}  // namespace vandrel::toolkit
