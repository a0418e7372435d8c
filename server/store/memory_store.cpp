/*
 * Opens the SQLite store in memory, bounded by the given capacity.
 */
#include "server/store/memory_store.h"

#include "server/store/sqlite_store.h"

namespace vandrel {

std::unique_ptr<HighscoreStore> makeMemoryStore(StoreRules rules, std::size_t capacity) {
    // The argument replaces any capacity already set in rules.
    rules.capacity = capacity;
    return openSqliteInMemory(rules);
}

}  // namespace vandrel
