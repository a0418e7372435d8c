// Showing Windows-1252 texts on a UTF-8 terminal, and reading them from its arguments.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vandrel {

// The text in quotes as UTF-8, with control characters written as \xNN so that nothing is hidden.
std::string quotedText(std::string_view windows1252);

// A UTF-8 argument as Windows-1252, or nothing when it holds a character that page lacks.
std::optional<std::string> argumentText(std::string_view utf8);

}  // namespace vandrel
