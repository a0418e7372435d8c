// Replacing a data file so that a reader, a crash or a power loss sees either the whole old file
// or the whole new one.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "storage/file_path.h"

namespace vandrel {

// A temporary file older than this belongs to a save that was killed or crashed: a save holds its
// temporary for a moment only, so a later save removes such a leftover without disturbing a save
// that another process is making at the same time.
inline constexpr std::chrono::minutes staleTemporaryAge{10};

// A replacement of `target` prepared in full but not yet in place: the content is written to a
// temporary file beside the target and synced. commit() renames it over the target and syncs the
// folder; a replacement that is never committed is discarded and leaves no trace. On failure the
// old file is untouched, no temporary file is left, and the failure names `displayName`.
//
// A symbolic link is followed to the file at the end of its chain, which is replaced; the links
// stay. The new file gets the old one's owner and group (as far as the system lets this user),
// mode and extended attributes, ACLs among them. A file this user may not write is not replaced
// (AccessDenied), nor is anything but a regular file (NotRegularFile). Where the file may be
// written but no temporary can be made beside it (a folder this user may not write), the old file
// is opened at preparation and rewritten in place at commit, which is not atomic.
class PreparedReplacement {
  public:
    PreparedReplacement(const FilePath& target, std::string_view content, std::string displayName);
    PreparedReplacement(PreparedReplacement&&) noexcept;
    PreparedReplacement& operator=(PreparedReplacement&&) noexcept;
    ~PreparedReplacement();

    // Puts the new content in place. Fails with CannotWrite (or AccessDenied).
    void commit();

    struct State;  // the system's side, one per platform

  private:
    std::unique_ptr<State> state_;
};

// Prepares and commits at once.
void replaceFile(const FilePath& target, std::string_view content, const std::string& displayName);

}  // namespace vandrel
