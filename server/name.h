// How the list compares names: one rule for blocking, unblocking, removing and finding a name.
// Entries keep the name exactly as it was typed; only the comparison looks past blanks around it,
// invisible characters and case.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vandrel {

// The longest name a submission carries.
inline constexpr std::size_t longestName = 10;

// The key under which a name (Windows-1252) compares: blanks at either end dropped, the no-break
// space taken as a blank, soft hyphens and control characters dropped, letters in lower case
// (Windows-1252's pairs of cases). Two names are the same name when their keys are equal.
std::string nameKey(std::string_view windows1252);

// A name that a person typed (UTF-8: on the command line, or into the page's search) as the list
// keeps names, in Windows-1252. Nothing when no submission can carry a name that compares equal
// to it: it is empty or blank, longer than ten characters once its blanks and invisible
// characters are dropped, or holds a character that Windows-1252 lacks (nothing is made a "?").
// `why`, when given, is then set to the reason in a few words.
std::optional<std::string> possibleName(std::string_view utf8, std::string* why = nullptr);

}  // namespace vandrel
