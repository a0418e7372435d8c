// The banner picture at the size of its box in pixels.
#pragma once

#include <windows.h>

namespace vandrel::toolkit {

// The banner stretched to `width` x `height` pixels, without keeping its proportions; the caller
// owns the bitmap.
HBITMAP stretchedBanner(int width, int height);

}  // namespace vandrel::toolkit
