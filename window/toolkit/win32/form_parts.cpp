/*
 * Helpers that the window's host and its window procedure share. They convert text between the
 * model's Windows-1252 strings and UTF-16 window text. They give the window class and style for
 * each control kind and map the model's system colours to the user's scheme. They also find which
 * setting's list or caption a control identifier belongs to.
 */
#include "window/toolkit/win32/form_parts.h"

#include <commctrl.h>

#include "window/toolkit/win32/codepage.h"

namespace vandrel::toolkit {

std::wstring wide(std::string_view text) {
    return wideFromWindows1252(text);
}

std::wstring windowText(HWND window) {
    // The buffer has one extra unit for the terminating null that GetWindowTextW writes. The
    // resize keeps only the units copied, so an empty text gives an empty string.
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        ::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

void setWindowText(HWND window, const std::wstring& text) {
    // Comparing first skips the WM_SETTEXT, and the redraw it brings, when the text is unchanged.
    if (windowText(window) != text) {
        ::SetWindowTextW(window, text.c_str());
    }
}

const wchar_t* windowClassOf(ControlKind kind) {
    switch (kind) {
        case ControlKind::Picture:
        case ControlKind::Label:
            return WC_STATICW;
        case ControlKind::ComboBox:
            return WC_COMBOBOXW;
        case ControlKind::PushButton:
            return WC_BUTTONW;
        case ControlKind::WebBrowser:
            // A web browser has no window class; the null result tells the caller to create no
            // window.
            break;
    }
    return nullptr;
}

DWORD styleOf(ControlKind kind) {
    switch (kind) {
        case ControlKind::Picture:
            return SS_BITMAP;
        case ControlKind::Label:
            // One line, cut rather than wrapped, should a caption ever be too wide.
            return SS_LEFTNOWORDWRAP | SS_NOPREFIX;
        case ControlKind::ComboBox:
            return CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP;
        case ControlKind::PushButton:
            return BS_PUSHBUTTON | WS_TABSTOP;
        case ControlKind::WebBrowser:
            // No window class means no style either, so this case gives 0.
            break;
    }
    return 0;
}

int systemColourIndex(SystemColour colour) {
    switch (colour) {
        case SystemColour::MenuText:
            return COLOR_MENUTEXT;
        case SystemColour::HighlightedText:
            return COLOR_HIGHLIGHTTEXT;
    }
    return COLOR_MENUTEXT;
}

COLORREF colourOf(const Colour& colour) {
    if (colour.source == Colour::Source::Fixed) {
        return RGB(colour.red, colour.green, colour.blue);
    }
    return ::GetSysColor(systemColourIndex(colour.system));
}

HBRUSH backgroundBrush() {
    // GetSysColorBrush returns a brush owned by the system, so callers must not delete it.
    return ::GetSysColorBrush(systemColourIndex(SystemColour::MenuText));
}

std::optional<std::size_t> settingOfList(ControlId id) {
    // Scans the settings in order and returns the first whose list has this identifier, or nothing
    // when none does.
    for (std::size_t setting = 0; setting < settingsCount; ++setting) {
        if (comboForSetting(setting) == id) {
            return setting;
        }
    }
    return std::nullopt;
}

bool isListCaption(ControlId id) {
    // The same scan as settingOfList, matched against each setting's caption label.
    for (std::size_t setting = 0; setting < settingsCount; ++setting) {
        if (labelForSetting(setting) == id) {
            return true;
        }
    }
    return false;
}

}  // namespace vandrel::toolkit
