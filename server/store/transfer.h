// Moving a list: a backup of a SQLite list while the service writes it, and a copy from one
// database to another (SQLite to PostgreSQL when a list outgrows one machine, or back). Both are
// made of the stores' own operations.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace vandrel {

// Copies the SQLite list `database` ("sqlite:PATH") into `to` with SQLite's online backup: one
// consistent picture, taken while `serve` goes on writing. The copy is made beside `to` and put
// in place by rename, then opened as a list; returns how many entries it holds. Fails with
// InvalidArgument for a PostgreSQL list or when `to` is the list itself.
std::size_t backupList(std::string_view database, const std::filesystem::path& to);

// Replaces the SQLite list `database` with the backup `from`, after checking that `from` is a
// whole list (fails with CannotRead otherwise, changing nothing) and that no service has the list
// open (DatabaseUnavailable). The new list is made as backupList makes a backup; run as root, it
// is then handed to the owner of its folder, mode 0600, as systemd's DynamicUser needs. Returns
// how many entries it holds.
std::size_t restoreList(const std::filesystem::path& from, std::string_view database);

struct CopyCounts {
    std::size_t read = 0;          // entries read from the source
    std::size_t names = 0;         // names among them: what the target keeps one entry of
    std::size_t changed = 0;       // entries of the target added or improved by this copy
    std::size_t targetBefore = 0;  // entries in the target before and after
    std::size_t targetAfter = 0;
    std::size_t blocked = 0;  // names blocked in the source and now in the target too
    std::size_t leftOut = 0;  // entries not copied: their names are blocked on either side
};

// Copies every entry of `from` into `to` as best per name: an entry goes in when its name has
// none there, or replaces the one there when its score is higher, or equal and earlier. So a
// second copy changes nothing, and a copy into a list that has entries keeps the better of each
// name. Names blocked in the source are blocked in the target too, and entries of names blocked
// on either side are not copied. Both are opened (and the target's schema made) as `serve`
// would, and the entries go in through the target's own store(), by its rules. Afterwards the
// target is read back and every name copied must be there with at least its best score;
// otherwise this fails with DatabaseUnavailable.
CopyCounts copyList(std::string_view from, std::string_view to);

}  // namespace vandrel
