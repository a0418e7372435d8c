// The error report's German text, the same in every window binding.
#pragma once

#include <exception>
#include <string>

#include "storage/file_path.h"

namespace vandrel {

// The report: a headline naming the kind of failure, then what it concerns (file and line, the
// folder the file was looked for in, text and character) and, for a file the system refused, the
// system's reason where it adds to the headline. A file that is missing adds that the program is
// started in the game's folder. `folder` is the folder the window works in. Windows-1252 lines
// separated by "\n".
std::string reportText(const std::exception& failure, const FilePath& folder);

// The same report as one line of UTF-8, for standard error, so that a launcher or a log sees why
// the program ended.
std::string reportLine(const std::exception& failure, const FilePath& folder);

}  // namespace vandrel
