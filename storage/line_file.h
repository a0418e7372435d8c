// The line format shared by the three data files: 8-bit lines, each enciphered with Crypt and
// ended by CR LF. Reading also accepts a lone CR or a lone LF as a line end, and a last line
// without one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "storage/atomic_file.h"
#include "storage/file_path.h"

namespace vandrel {

// How a file of `folder` is named in a failure: the bare name for the working folder.
std::string displayName(const FilePath& folder, std::string_view fileName);

// Splits off the first `count` lines of `file`. Fails with FileNotFound when the file cannot be
// opened and with PastEndOfFile naming the first missing line. Reads no further than needed.
std::vector<std::string> readLines(const FilePath& folder, std::string_view fileName,
                                   std::size_t count);

// The first `count` lines of the file, each deciphered with Encrypt; a line that does not
// decipher fails with the file and line named.
std::vector<std::string> readDecipheredLines(const FilePath& folder, std::string_view fileName,
                                             std::size_t count);

// Enciphers every text with Crypt first, then prepares the file's replacement with one CR LF line
// per text. A text that cannot be enciphered fails before anything is written.
PreparedReplacement prepareEncipheredLines(const FilePath& folder, std::string_view fileName,
                                           const std::vector<std::string>& texts);

// The same, put in place at once.
void writeEncipheredLines(const FilePath& folder, std::string_view fileName,
                          const std::vector<std::string>& texts);

}  // namespace vandrel
