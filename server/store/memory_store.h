// The list in memory, for the print-only receiver of vandrel-files: the SQLite store on a
// database in memory, so the same statements and rules; nothing kept after the process ends.
#pragma once

#include <memory>

#include "server/store/highscore_store.h"

namespace vandrel {

// Keeps at most `capacity` entries; beyond that the lowest-ranked make room.
std::unique_ptr<HighscoreStore> makeMemoryStore(StoreRules rules, std::size_t capacity = 10000);

}  // namespace vandrel
