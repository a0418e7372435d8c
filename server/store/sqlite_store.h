// The list in one SQLite file: WAL with synchronous=FULL, so a committed entry survives a crash
// or a power cut; one writer connection and a few readers, which WAL lets read while it writes.
#pragma once

#include <filesystem>
#include <memory>

#include "server/store/highscore_store.h"

namespace vandrel {

std::unique_ptr<HighscoreStore> openSqliteStore(const std::filesystem::path& file, StoreRules rules,
                                                StoreOptions options = {});

// The same list in memory, on one connection, gone when the store is.
std::unique_ptr<HighscoreStore> openSqliteInMemory(StoreRules rules);

}  // namespace vandrel
