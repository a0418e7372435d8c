// Sizes at the window's DPI: twips as pixels, the system's metrics and dialog font, and a window's
// frame. Per-monitor DPI where the system has it (Windows 10), the system's DPI elsewhere.
#pragma once

#include <windows.h>

#include "window/form1.h"

namespace vandrel::toolkit {

inline constexpr int twipsPerInch = 1440;
inline constexpr int pointsPerInch = 72;

// A box in twips as pixels at `dpi` (twips x dpi / 1440, rounded): 322 x 422 for the client area
// at 96 dpi.
RECT pixelRect(const Geometry& twips, UINT dpi);
int pixels(int twips, UINT dpi);

// The DPI of the system, and of `window` where the system knows a window's own.
UINT systemDpi();
UINT dpiOf(HWND window);
// A system metric (GetSystemMetrics) at `dpi`.
int metric(int index, UINT dpi);
// The system's dialog font (the message font of the user's settings) at `dpi`.
LOGFONTW dialogFont(UINT dpi);
// The outer rectangle at `dpi`, at the origin, of a window of these styles whose client area is
// the form's size.
RECT frameAt(UINT dpi, DWORD style, DWORD exStyle);
// The model's starting place (startingPlace) for a frame on a work area, in the system's
// rectangles.
RECT startingPlaceIn(const RECT& area, const RECT& frame);
// A font's height (LOGFONT's lfHeight) for `pointSize` at `dpi`.
LONG fontHeight(double pointSize, UINT dpi);

}  // namespace vandrel::toolkit
