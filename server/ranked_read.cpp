/*
 * Answers a page or name read with a single lookup in the rank cache: a page by offset and length,
 * or the entries around a name.
 */
#include "server/ranked_read.h"

#include "server/listing.h"

namespace vandrel {

ListReadResult readRanks(const ListRead& read, const RankCache& ranks) {
    RankSlice slice;
    if (read.kind == ListRead::Page) {
        const ReadRange range = pageRange(read.page);
        slice = ranks.page(range.offset, range.limit);
    } else {
        slice = ranks.around(read.name, entriesAroundName, entriesAroundName);
        // Only the page's search falls back to the first page; a rank read keeps its empty slice.
        if (!slice.rank && read.kind == ListRead::Name) {
            slice = ranks.page(0, pageLength);  // the first page, below the word that it is not
        }
    }
    return {.entries = std::move(slice.entries),
            .firstRank = slice.firstRank,
            .total = slice.total,
            .rank = slice.rank};
}

}  // namespace vandrel
