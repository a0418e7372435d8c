/*
 * Gives a bitmap of the asked size made from two bitmap resources. The ready-made 96 dpi bitmap is
 * returned when both its width and height match; otherwise the full picture is stretched into a
 * new bitmap. The caller owns whichever bitmap comes back.
 */
#include "window/toolkit/win32/banner.h"

#include "window/toolkit/win32/resources.h"

namespace vandrel::toolkit {

HBITMAP stretchedBanner(int width, int height) {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    // At 96 dpi the stretched picture is ready made (averaged, so it stays smooth); at any other
    // DPI the full picture is stretched with the system's halftone filter.
    auto* banner = static_cast<HBITMAP>(::LoadImageW(
        instance, MAKEINTRESOURCEW(VANDREL_BANNER_96DPI), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    BITMAP shape{};
    // A failed load, an unreadable bitmap, or a mismatch in either dimension all lead to
    // stretching the full picture.
    if (banner == nullptr || ::GetObjectW(banner, sizeof shape, &shape) == 0 ||
        shape.bmWidth != width || shape.bmHeight != height) {
        // The unmatched bitmap is freed, so only the returned bitmap is left alive.
        if (banner != nullptr) {
            ::DeleteObject(banner);
        }
        auto* full = static_cast<HBITMAP>(::LoadImageW(instance, MAKEINTRESOURCEW(VANDREL_BANNER),
                                                       IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
        BITMAP source{};
        ::GetObjectW(full, sizeof source, &source);
        const HDC screen = ::GetDC(nullptr);
        // Created compatible with the screen, so it has the screen's format rather than being a
        // DIB section.
        banner = ::CreateCompatibleBitmap(screen, width, height);
        const HDC from = ::CreateCompatibleDC(screen);
        const HDC to = ::CreateCompatibleDC(screen);
        const HGDIOBJ oldFrom = ::SelectObject(from, full);
        // Both bitmaps sit in memory DCs for StretchBlt. HALFTONE needs the brush origin set after
        // the mode. The old objects are put back before the DCs are deleted, so full can be freed
        // and banner returned.
        const HGDIOBJ oldTo = ::SelectObject(to, banner);
        ::SetStretchBltMode(to, HALFTONE);
        ::SetBrushOrgEx(to, 0, 0, nullptr);
        ::StretchBlt(to, 0, 0, width, height, from, 0, 0, source.bmWidth, source.bmHeight, SRCCOPY);
        ::SelectObject(from, oldFrom);
        ::SelectObject(to, oldTo);
        ::DeleteDC(from);
        ::DeleteDC(to);
        ::ReleaseDC(nullptr, screen);
        ::DeleteObject(full);
    }
    return banner;
}

}  // namespace vandrel::toolkit
