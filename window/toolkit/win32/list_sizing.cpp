/*
 * Measurements for placing the drop-down lists: whether a child already fills its box, a font's
 * line height, the dropped part's height, and the field height that fits a box.
 */
#include "window/toolkit/win32/list_sizing.h"

#include "window/toolkit/win32/dpi.h"

namespace vandrel::toolkit {

bool inBox(HWND child, const RECT& box) {
    RECT now{};
    ::GetWindowRect(child, &now);
    ::MapWindowPoints(nullptr, ::GetParent(child), reinterpret_cast<POINT*>(&now), 2);
    return ::EqualRect(&now, &box) != FALSE;
}

int lineHeight(HFONT font) {
    const HDC dc = ::CreateCompatibleDC(nullptr);
    const HGDIOBJ previous = ::SelectObject(dc, font);
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(dc, &metrics);
    ::SelectObject(dc, previous);
    ::DeleteDC(dc);
    return metrics.tmHeight;
}

int droppedHeight(const Control& list, int itemHeight, UINT dpi) {
    return itemHeight * static_cast<int>(list.suggestions.size()) + 2 * metric(SM_CYEDGE, dpi);
}

int fillBox(HWND list, int height, int field) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        RECT closed{};
        ::GetWindowRect(list, &closed);
        const int missing = height - (closed.bottom - closed.top);
        // Example: box 21 high, closed list 23: missing is -2, so the field shrinks by 2 and is
        // measured again; at most three rounds, never below a 1-pixel field.
        if (missing == 0 || field + missing < 1) {
            break;
        }
        field += missing;
        ::SendMessageW(list, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), field);
    }
    return field;
}

}  // namespace vandrel::toolkit
