#include "server/store/rank_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace vandrel {
namespace {

ListedEntry entry(std::string name, double score, std::int64_t at, std::int64_t id = 0) {
    return {.name = std::move(name),
            .scoreText = std::to_string(score),
            .score = score,
            .extra = "x",
            .submittedAt = at,
            .id = id};
}

std::vector<std::string> names(const RankSlice& slice) {
    std::vector<std::string> shown;
    for (const ListedEntry& e : slice.entries) {
        shown.push_back(e.name);
    }
    return shown;
}

// Score descending, then the earlier date, then the lower id; a name's entry replaced under
// best-per-name keeps its id, as the database's row does, and so its place among equals.
TEST(RankCache, OrdersByScoreThenDateThenIdAndAnswersPagesRanksAndAround) {
    RankCache cache;
    cache.add(entry("Late", 50, 200, 1));
    cache.add(entry("Early", 50, 100, 5));
    cache.add(entry("Top", 90, 300, 7));
    cache.add(entry("Low", 10, 50, 2));
    cache.add(entry("Tie", 50, 100, 3));
    EXPECT_EQ(cache.size(), 5u);
    EXPECT_EQ(names(cache.page(0, 10)),
              (std::vector<std::string>{"Top", "Tie", "Early", "Late", "Low"}));

    const struct {
        std::string name;
        std::optional<std::size_t> rank;
    } ranks[] = {{"Top", 1}, {"Tie", 2}, {"Early", 3}, {"Late", 4}, {"Low", 5}, {"None", {}}};
    for (const auto& [name, rank] : ranks) {
        EXPECT_EQ(cache.rankOf(name), rank) << name;
    }

    const struct {
        std::size_t offset, limit;
        std::vector<std::string> shown;
        std::size_t firstRank;
    } pages[] = {{0, 2, {"Top", "Tie"}, 1},
                 {2, 2, {"Early", "Late"}, 3},
                 {4, 2, {"Low"}, 5},
                 {5, 2, {}, 6},
                 {99, 100, {}, 100}};
    for (const auto& [offset, limit, shown, firstRank] : pages) {
        const RankSlice slice = cache.page(offset, limit);
        EXPECT_EQ(names(slice), shown) << offset;
        EXPECT_EQ(slice.firstRank, firstRank);
        EXPECT_EQ(slice.total, 5u);
    }

    const RankSlice around = cache.around("Early", 1, 1);
    EXPECT_EQ(around.rank, 3u);
    EXPECT_EQ(around.firstRank, 2u);
    EXPECT_EQ(names(around), (std::vector<std::string>{"Tie", "Early", "Late"}));
    EXPECT_EQ(names(cache.around("Top", 5, 1)), (std::vector<std::string>{"Top", "Tie"}));
    EXPECT_FALSE(cache.around("None", 5, 5).rank);
    EXPECT_TRUE(cache.around("None", 5, 5).entries.empty());

    // Early (id 5) improves to 50 at 100 again: no change of place, and Tie (id 3) stays ahead.
    cache.put(entry("Early", 50, 100));
    EXPECT_EQ(cache.rankOf("Early"), 3u);
    cache.put(entry("Low", 95, 400));  // a better score takes its name's place at the top
    EXPECT_EQ(cache.size(), 5u);
    EXPECT_EQ(cache.rankOf("Low"), 1u);
    EXPECT_EQ(cache.removeName("Top"), 1u);
    EXPECT_EQ(cache.removeName("Top"), 0u);
    EXPECT_EQ(names(cache.page(0, 10)), (std::vector<std::string>{"Low", "Tie", "Early", "Late"}));
}

// Every submission an entry: a name's place is that of its best entry, a new entry without an
// id ranks after equal ones that were there before, and removing the name takes all of them.
TEST(RankCache, KeepsEveryEntryOfANameAndRemovesThemTogether) {
    RankCache cache;
    cache.add(entry("Ace", 10, 100, 4));
    cache.add(entry("Bob", 30, 100, 1));
    cache.add(entry("Ace", 40, 100));
    cache.add(entry("Cid", 40, 100));
    EXPECT_EQ(names(cache.page(0, 10)), (std::vector<std::string>{"Ace", "Cid", "Bob", "Ace"}));
    EXPECT_EQ(cache.rankOf("Ace"), 1u);
    cache.replaceName("Ace", std::vector{entry("Ace", 20, 100, 2)});
    EXPECT_EQ(names(cache.page(0, 10)), (std::vector<std::string>{"Cid", "Bob", "Ace"}));
    EXPECT_EQ(cache.removeName("Ace"), 1u);
    cache.replaceName("Cid", {});
    EXPECT_EQ(names(cache.page(0, 10)), (std::vector<std::string>{"Bob"}));
    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_FALSE(cache.rankOf("Bob"));
}

// Names compare by their key (case, blanks around them, invisible characters): a name's place is
// that of the best entry of every way of writing it, and removing it takes them all; but under
// best per name each way of writing keeps an entry of its own, as the database's slots do.
TEST(RankCache, NamesCompareByTheirKeyWhileEachWritingKeepsItsEntry) {
    RankCache cache;
    cache.put(entry("Ace", 10, 100));
    cache.put(entry("ACE", 30, 100));
    cache.put(entry("Bob", 20, 100));
    cache.put(entry("Ace", 40, 200));  // replaces "Ace" only
    EXPECT_EQ(names(cache.page(0, 10)), (std::vector<std::string>{"Ace", "ACE", "Bob"}));
    EXPECT_EQ(cache.rankOf(" ace "), 1u);
    cache.put(entry("Ace", 5, 300));  // a lower score as written: its best is now "ACE"
    EXPECT_EQ(cache.rankOf("aCe"), 1u);
    EXPECT_EQ(names(cache.around("ace", 0, 0)), (std::vector<std::string>{"ACE"}));
    EXPECT_EQ(cache.removeName("ace"), 2u);
    EXPECT_EQ(names(cache.page(0, 10)), (std::vector<std::string>{"Bob"}));
}

// Thousands of random changes, each followed by a comparison with a sorted vector: pages at
// random offsets, ranks of random names, the length.
TEST(RankCache, AgreesWithASortedVectorThroughRandomChanges) {
    std::mt19937 random(20261213);
    RankCache cache;
    std::vector<ListedEntry> sorted;
    std::int64_t lastId = 0;
    const auto ranksBefore = [](const ListedEntry& a, const ListedEntry& b) {
        if (a.score != b.score) {
            return a.score > b.score;
        }
        return a.submittedAt != b.submittedAt ? a.submittedAt < b.submittedAt : a.id < b.id;
    };
    const auto nameOf = [&] { return "n" + std::to_string(random() % 400); };
    for (int step = 0; step < 6000; ++step) {
        const std::string name = nameOf();
        const auto held = std::ranges::find(sorted, name, &ListedEntry::name);
        switch (random() % 5) {
            case 0:  // the name leaves the list
                EXPECT_EQ(cache.removeName(name),
                          static_cast<std::size_t>(std::erase_if(
                              sorted, [&](const ListedEntry& e) { return e.name == name; })));
                break;
            default: {  // best per name: the new entry replaces the name's, keeping its id
                ListedEntry e = entry(name, static_cast<double>(random() % 50),
                                      static_cast<std::int64_t>(random() % 5));
                cache.put(e);
                e.id = held != sorted.end() ? held->id : ++lastId;
                lastId = std::max(lastId, e.id);
                std::erase_if(sorted, [&](const ListedEntry& x) { return x.name == name; });
                sorted.insert(std::ranges::upper_bound(sorted, e, ranksBefore), e);
            }
        }
        ASSERT_EQ(cache.size(), sorted.size());
        const std::size_t offset = random() % (sorted.size() + 3);
        const RankSlice slice = cache.page(offset, 7);
        for (std::size_t i = 0; i < slice.entries.size(); ++i) {
            ASSERT_EQ(slice.entries[i].name, sorted[offset + i].name) << step;
        }
        ASSERT_EQ(slice.entries.size(),
                  std::min<std::size_t>(7, sorted.size() - std::min(offset, sorted.size())));
        if (step % 1000 == 999) {
            cache.compact();  // the same list afterwards, laid out anew
        }
        const std::string asked = nameOf();
        const auto at = std::ranges::find(sorted, asked, &ListedEntry::name);
        ASSERT_EQ(cache.rankOf(asked), at == sorted.end()
                                           ? std::nullopt
                                           : std::optional<std::size_t>(at - sorted.begin() + 1));
    }
    EXPECT_GT(cache.bytes(), sorted.size() * sizeof(ListedEntry));
}

}  // namespace
}  // namespace vandrel
