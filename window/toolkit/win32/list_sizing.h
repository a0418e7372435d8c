// Sizing the drop-down lists: a list's window holds its closed box and, below it, the dropped-down
// part; the closed box is made exactly as high as the model's box.
#pragma once

#include <windows.h>

#include "window/form1.h"

namespace vandrel::toolkit {

// Whether a child window covers exactly `box` (a list: closed), so that placing it would change
// nothing. Placing a list is not free: each resize costs it a round of its own layout.
bool inBox(HWND child, const RECT& box);

// The height of a line of `font`.
int lineHeight(HFONT font);

// The height of a list's dropped-down part, below its box.
int droppedHeight(const Control& list, int itemHeight, UINT dpi);

// Makes the closed list exactly as high as its box, starting from a field height of `field`: the
// frame around the field differs between versions of the control, so the result is measured.
// Returns the field height that fits.
int fillBox(HWND list, int height, int field);

}  // namespace vandrel::toolkit
