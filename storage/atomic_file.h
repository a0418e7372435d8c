// Replacing a data file so that a reader, a crash or a power loss sees either the whole old file
// or the whole new one.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace vandrel {

// A replacement of `target` prepared in full but not yet in place: the content is written to a
// temporary file beside the target and synced. commit() renames it over the target and syncs the
// folder; a replacement that is never committed is discarded and leaves no trace. The new file
// keeps the old one's permission bits. On failure the old file is untouched, no temporary file is
// left, and the failure names `displayName`.
class PreparedReplacement {
  public:
    PreparedReplacement(const std::filesystem::path& target, std::string_view content,
                        std::string displayName);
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
void replaceFile(const std::filesystem::path& target, std::string_view content,
                 const std::string& displayName);

}  // namespace vandrel
