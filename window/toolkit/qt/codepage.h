// Windows-1252 and Unicode meet here and nowhere else: every text the model keeps is a string of
// Windows-1252 codes, every text Qt shows is a QString.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace vandrel::toolkit {

// Every code 0 to 255 has a character; the five codes Windows-1252 leaves undefined become the
// C1 control characters of the same number, as on Windows.
QString toUnicode(std::string_view windows1252);

// A character that Windows-1252 lacks becomes "?".
std::string toWindows1252(QStringView text);

}  // namespace vandrel::toolkit
