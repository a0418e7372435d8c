/*
 * Replaces a file by preparing its new content and committing it straight away.
 */
#include "storage/atomic_file.h"

namespace vandrel {

void replaceFile(const FilePath& target, std::string_view content, const std::string& displayName) {
    PreparedReplacement(target, content, displayName).commit();
}

}  // namespace vandrel
