// The order in which a batch touches rows, shared by the engines that lock rows.
#pragma once

#include <algorithm>
#include <numeric>
#include <span>
#include <string>
#include <vector>

#include "server/entry.h"
#include "server/store/highscore_store.h"

namespace vandrel {

// The positions of `entries` sorted by one of their texts, arrival order kept among equals. A
// batch first touches the records, then the names, each in this order, so two instances that
// write at once take their row locks in the same order and never wait for each other in a cycle;
// and among entries of one name the earlier comes first, so that a tie keeps the earlier.
inline std::vector<std::size_t> entryOrder(std::span<const Entry> entries,
                                           std::string Entry::*text) {
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::ranges::stable_sort(
        order, [&](std::size_t a, std::size_t b) { return entries[a].*text < entries[b].*text; });
    return order;
}

// The entries whose records must be remembered for the retry rule, in the order above. Under
// BestPerName none: a retry has the name and score it had, and an equal score never replaces
// the one stored, so the upsert itself stores it once; only KeepRule::Every needs the records.
inline std::vector<std::size_t> recordOrder(std::span<const Entry> entries, StoreRules rules) {
    if (rules.keep == KeepRule::BestPerName) {
        return {};
    }
    return entryOrder(entries, &Entry::record);
}

}  // namespace vandrel
