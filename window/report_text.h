// The error report's German text, the same in every window binding.
#pragma once

#include <exception>
#include <string>

namespace vandrel {

// The report: a headline naming the kind of failure, then what it concerns (file and line, text
// and character) and, for a file the system refused, the system's reason. Windows-1252 lines
// separated by "\n".
std::string reportText(const std::exception& failure);

// The same report as one line of UTF-8, for standard error, so that a launcher or a log sees why
// the program ended.
std::string reportLine(const std::exception& failure);

}  // namespace vandrel
