// The list in PostgreSQL, for several instances behind one load balancer: libpqxx with a small
// pool of connections; rules that hold under concurrent writers are upserts, never
// read-then-write.
#pragma once

#include <memory>
#include <string>

#include "server/store/highscore_store.h"

namespace vandrel {

std::unique_ptr<HighscoreStore> openPostgresqlStore(const std::string& connection, StoreRules rules,
                                                    StoreOptions options = {});

}  // namespace vandrel
