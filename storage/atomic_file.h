#pragma once

#include <filesystem>
#include <string_view>

namespace vandrel {

// Replaces `target` by a file holding exactly `content`, so that a reader (or the disk after a
// power loss) sees either the whole old file or the whole new one. The content goes to a
// temporary file beside the target, is flushed and synced, renamed over the target, and the
// folder is synced. The new file keeps the old one's permission bits. On failure the old file
// is untouched, no temporary file is left, and a CannotCreate failure names `displayName`.
// Temporaries left over by an earlier crash are removed after a successful replace.
void replaceFile(const std::filesystem::path& target, std::string_view content,
                 const std::string& displayName);

}  // namespace vandrel
