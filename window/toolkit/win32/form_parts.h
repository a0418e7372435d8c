// What the window's host and its window procedure share: the controls' identifiers and classes,
// their texts as Windows has them, and the colours of the user's scheme.
#pragma once

#include <windows.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "window/form1.h"

namespace vandrel::toolkit {

// Control identifiers: the model's order, clear of IDOK and IDCANCEL, which the dialog manager
// sends for Enter and Escape.
inline constexpr int firstControlId = 100;
inline constexpr UINT_PTR graceTimer = 1;
// Posted by a list when it may have changed its own text after a notification.
inline constexpr UINT readListText = WM_APP + 10;

std::wstring wide(std::string_view text);
std::wstring windowText(HWND window);
// Sets the text unless the window shows it already.
void setWindowText(HWND window, const std::wstring& text);

// The window class and style of a control of the model.
const wchar_t* windowClassOf(ControlKind kind);
DWORD styleOf(ControlKind kind);

// The system colours of the model as the user's scheme has them.
int systemColourIndex(SystemColour colour);
COLORREF colourOf(const Colour& colour);
HBRUSH backgroundBrush();

// The setting whose list `id` is, if it is one; whether `id` captions a list.
std::optional<std::size_t> settingOfList(ControlId id);
bool isListCaption(ControlId id);

}  // namespace vandrel::toolkit
