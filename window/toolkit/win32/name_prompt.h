// The modal one-line prompt of the submission, as a dialog made in memory.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace vandrel::toolkit {

// Shows `prompt` in a dialog titled `title` over `owner`, with an empty edit field, "OK" and
// "Abbrechen", every text in `font` (the window's own). Returns the field's text when accepted,
// nothing when cancelled.
std::optional<std::wstring> askLineDialog(HWND owner, std::wstring_view prompt,
                                          std::wstring_view title, HFONT font);

// Control identifiers of the dialog, for tests that answer it.
inline constexpr int promptTextId = 100;
inline constexpr int promptFieldId = 101;

}  // namespace vandrel::toolkit
