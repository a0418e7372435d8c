// The list in one SQLite file: WAL with synchronous=FULL, so a committed entry survives a crash
// or a power cut; one writer connection and a few readers, which WAL lets read while it writes.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "server/store/highscore_store.h"

namespace vandrel {

std::unique_ptr<HighscoreStore> openSqliteStore(const std::filesystem::path& file, StoreRules rules,
                                                StoreOptions options = {});

// The file as an SQLite URI ("file:/path?parameters"), for opening it with SQLITE_OPEN_URI:
// the characters a URI gives a meaning of its own are escaped.
std::string sqliteUri(const std::filesystem::path& file, std::string_view parameters);

// Who may not do what with the list's file and folder (owner, mode, the user asking, a missing
// folder); empty when nothing of the kind is wrong. SQLite itself says only "unable to open
// database file" or "attempt to write a readonly database".
std::string sqliteAccessProblem(const std::string& file);

// Replaces the SQLite list `to` with the backup `from`, after checking that `from` is a whole
// list (CannotRead otherwise, changing nothing) and that no service has the list open
// (DatabaseUnavailable). The new list is made as a backup is; run as root, it is then handed to
// the owner of its folder, mode 0600, as systemd's DynamicUser needs. Returns its entries.
std::size_t restoreSqliteList(const std::filesystem::path& from, const std::filesystem::path& to);

// The same list in memory, on one connection, gone when the store is.
std::unique_ptr<HighscoreStore> openSqliteInMemory(StoreRules rules);

}  // namespace vandrel
