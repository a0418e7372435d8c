// The whole list in memory, in its own order (score descending, then date, then the database's
// id), so that any page, any name's place and the list's length are answered in O(log n) without
// asking the database. An order-statistic treap (each node counts its subtree) beside a hash map
// from a name's key to that name's entries. The writer feeds it after each commit; readers on any
// thread ask it. Every method takes the cache's own lock, shared for reading.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/entry.h"

namespace vandrel {

// The key by which the cache finds a name's entries: the one place that says which names are
// the same name.
std::string rankNameKey(std::string_view name);

// Entries of the list as a read found them.
struct RankSlice {
    std::vector<ListedEntry> entries;   // in rank order
    std::size_t firstRank = 1;          // the rank of entries[0]
    std::size_t total = 0;              // entries in the whole list
    std::optional<std::size_t> rank{};  // around(): the name's place, if it has one
};

// A readers-writer lock that lets a waiting writer go first: with readers that overlap without
// pause (readers on every receiving thread), glibc's default would keep the writer, and with it
// every submission's answer, waiting for as long as they read.
class WriterFirstLock {
  public:
    WriterFirstLock();
    WriterFirstLock(const WriterFirstLock&) = delete;
    WriterFirstLock& operator=(const WriterFirstLock&) = delete;
    ~WriterFirstLock();
    void lock();
    void unlock();
    void lock_shared();
    void unlock_shared();

  private:
    pthread_rwlock_t lock_;
};

class RankCache {
  public:
    RankCache();
    RankCache(const RankCache&) = delete;
    RankCache& operator=(const RankCache&) = delete;

    // Adds an entry beside the name's others (every submission an entry). An entry without an
    // id (0) is given one above every id the cache holds, as the database gives a new row.
    void add(ListedEntry entry);
    // Makes the entry the only one of its name as written (best per name, where names that
    // compare equal but are written otherwise keep entries of their own); the entry replaced keeps
    // its id, as the database's row does.
    void put(ListedEntry entry);
    // Replaces the name's entries by these (none: the name leaves the list), ids as given.
    void replaceName(std::string_view name, std::span<const ListedEntry> entries);
    // Removes every entry of the name; how many there were.
    std::size_t removeName(std::string_view name);
    void clear();
    // Lays the entries out in memory in rank order, so that a page reads neighbouring memory:
    // after loading, when they came in the order of ids. O(n).
    void compact();

    std::size_t size() const;
    // `limit` entries from the one after the first `offset`.
    RankSlice page(std::size_t offset, std::size_t limit) const;
    // The rank (from 1) of the name's best entry.
    std::optional<std::size_t> rankOf(std::string_view name) const;
    // The name's best entry with up to `before` entries above it and `after` below; without a
    // rank and without entries when the name has none.
    RankSlice around(std::string_view name, std::size_t before, std::size_t after) const;
    // The memory the cache holds for its entries and names, in bytes (an estimate from the
    // sizes of its parts, for the operator and the benchmark).
    std::size_t bytes() const;

  private:
    using Index = std::uint32_t;
    struct Node {
        ListedEntry entry;
        Index left = 0, right = 0;
        Index size = 0;  // nodes in this subtree, itself included; 0 for the empty node
        std::uint32_t priority = 0;
        Index nextOfName = 0;  // the next entry of the same name
    };
    struct Name {
        Index first = 0;  // the chain of the name's entries through nextOfName
        Index best = 0;   // the one that ranks first
    };

    bool before(Index a, Index b) const;
    Index make(ListedEntry entry);
    void update(Index t);
    // Splits `t` into the nodes ranked before `key` and the rest.
    void split(Index t, Index key, Index& less, Index& rest);
    Index merge(Index a, Index b);
    void insert(Index node);
    void erase(Index node);
    std::size_t rankOfNode(Index node) const;  // from 1
    void collect(Index t, std::size_t offset, std::size_t limit,
                 std::vector<ListedEntry>& out) const;
    void link(Index node);
    std::size_t unlinkName(std::string_view key);
    void unlinkNode(Index node);
    RankSlice pageLocked(std::size_t offset, std::size_t limit) const;

    mutable WriterFirstLock mutex_;
    std::vector<Node> nodes_;  // nodes_[0] is the empty node
    std::vector<Index> free_;
    std::unordered_map<std::string, Name> names_;
    Index root_ = 0;
    std::int64_t lastId_ = 0;
    std::uint32_t random_ = 0x9e3779b9u;
};

}  // namespace vandrel
