// A read of the list that the snapshot of its top cannot answer, answered from the whole list in
// memory: a page, the entries around a name, a name's place.
#pragma once

#include "server/router.h"
#include "server/store/rank_cache.h"

namespace vandrel {

// What the read finds in the cache, in one look, so that rank and entries agree.
ListReadResult readRanks(const ListRead& read, const RankCache& ranks);

}  // namespace vandrel
