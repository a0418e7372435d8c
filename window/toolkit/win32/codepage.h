// Windows-1252 and UTF-16 meet here and nowhere else: every text the model keeps is a string of
// Windows-1252 codes, every text a Win32 control shows is UTF-16. Both ways use the system's own
// code page 1252.
#pragma once

#include <string>
#include <string_view>

namespace vandrel::toolkit {

// Every code 0 to 255 has a character; the five codes the page leaves undefined are the C1
// control characters of the same number, so that they come back as the bytes they were.
std::wstring wideFromWindows1252(std::string_view windows1252);

// A character that Windows-1252 lacks becomes "?", with no look-alike put in its place ("Ā" is
// not turned into "A").
std::string windows1252FromWide(std::wstring_view text);

}  // namespace vandrel::toolkit
