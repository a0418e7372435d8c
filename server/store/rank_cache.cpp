/*
 * Keeps the whole ranked list in a treap whose nodes live in one vector and point to each other by
 * 32-bit index, with index 0 as an empty node of size 0 so that size sums need no null checks.
 * Writers take the lock exclusively and readers take it shared. Each writer places a node with
 * split and merge and threads it onto its name's chain in names_. Readers walk subtree sizes to
 * turn ranks into nodes and back. Freed indices are reused through free_, and compact renumbers
 * every node in rank order.
 */
#include "server/store/rank_cache.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "core/failure.h"
#include "server/name.h"

namespace vandrel {

std::string rankNameKey(std::string_view name) {
    return nameKey(name);
}

WriterFirstLock::WriterFirstLock() {
    pthread_rwlockattr_t attributes;
    pthread_rwlockattr_init(&attributes);
    // This glibc kind blocks new readers while a writer waits, and it is not recursive. A thread
    // that already holds a read lock must never ask for it again, or it can wait forever behind
    // that writer.
    pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&lock_, &attributes);
    pthread_rwlockattr_destroy(&attributes);
}

WriterFirstLock::~WriterFirstLock() {
    pthread_rwlock_destroy(&lock_);
}

void WriterFirstLock::lock() {
    pthread_rwlock_wrlock(&lock_);
}

void WriterFirstLock::unlock() {
    pthread_rwlock_unlock(&lock_);
}

void WriterFirstLock::lock_shared() {
    pthread_rwlock_rdlock(&lock_);
}

void WriterFirstLock::unlock_shared() {
    pthread_rwlock_unlock(&lock_);
}

RankCache::RankCache() {
    nodes_.emplace_back();  // the empty node: size 0, no children
}

// Score descending, then the earlier date, then the lower id; the node's own index last, so that
// the order is total even if two entries came with the same id.
bool RankCache::before(Index a, Index b) const {
    const ListedEntry& x = nodes_[a].entry;
    const ListedEntry& y = nodes_[b].entry;
    if (x.score != y.score) {
        return x.score > y.score;
    }
    if (x.submittedAt != y.submittedAt) {
        return x.submittedAt < y.submittedAt;
    }
    if (x.id != y.id) {
        return x.id < y.id;
    }
    return a < b;
}

RankCache::Index RankCache::make(ListedEntry entry) {
    // Id 0 means "none given". For example, with ids 5 and 9 held, lastId_ is 9 and the new entry
    // gets 10; lastId_ keeps the largest id ever seen, so given ids also push it up.
    if (entry.id == 0) {
        entry.id = lastId_ + 1;
    }
    lastId_ = std::max(lastId_, entry.id);
    // A 32-bit xorshift step gives each new node a priority, and the priority decides how deep the
    // node sits in the treap.
    random_ ^= random_ << 13;
    random_ ^= random_ >> 17;
    random_ ^= random_ << 5;
    Index node = 0;
    if (!free_.empty()) {
        node = free_.back();
        free_.pop_back();
    } else {
        // Index is 32 bits, so a vector this long has no index left for a new node.
        if (nodes_.size() >= UINT32_MAX) {
            throw Failure(FailureKind::Overflow, {.reason = "the list is too long to keep"});
        }
        node = static_cast<Index>(nodes_.size());
        nodes_.emplace_back();
    }
    nodes_[node] = Node{.entry = std::move(entry), .size = 1, .priority = random_};
    return node;
}

void RankCache::update(Index t) {
    // This is correct for leaves as well, because a missing child is index 0, whose size stays 0.
    nodes_[t].size = 1 + nodes_[nodes_[t].left].size + nodes_[nodes_[t].right].size;
}

void RankCache::split(Index t, Index key, Index& less, Index& rest) {
    if (t == 0) {
        less = rest = 0;
        return;
    }
    // The key node itself fails `before`, so it and everything after it go to `rest`. Recursion
    // depth is the treap's depth, which is logarithmic on average.
    if (before(t, key)) {
        Index right = 0;
        split(nodes_[t].right, key, right, rest);
        nodes_[t].right = right;
        less = t;
    } else {
        Index left = 0;
        split(nodes_[t].left, key, less, left);
        nodes_[t].left = left;
        rest = t;
    }
    update(t);
}

RankCache::Index RankCache::merge(Index a, Index b) {
    if (a == 0 || b == 0) {
        return a == 0 ? b : a;
    }
    // Every node in `a` must rank before every node in `b`. The node with the higher priority
    // becomes the root, which keeps the priorities a max-heap.
    if (nodes_[a].priority > nodes_[b].priority) {
        nodes_[a].right = merge(nodes_[a].right, b);
        update(a);
        return a;
    }
    nodes_[b].left = merge(a, nodes_[b].left);
    update(b);
    return b;
}

void RankCache::insert(Index node) {
    Index less = 0, rest = 0;
    // Splitting at the new node puts it between the two halves. It has no children yet, so merging
    // it in costs one descent.
    split(root_, node, less, rest);
    root_ = merge(merge(less, node), rest);
}

void RankCache::erase(Index node) {
    // The path from the root to the node, then the node's place taken by its children merged.
    std::vector<Index> path;
    Index t = root_;
    while (t != node) {
        path.push_back(t);
        // `before` is a total order because the index breaks ties, so this walk reaches the node
        // along one path. The node must be in the tree, or the walk would run past node 0.
        t = before(node, t) ? nodes_[t].left : nodes_[t].right;
    }
    const Index joined = merge(nodes_[node].left, nodes_[node].right);
    if (path.empty()) {
        root_ = joined;
    } else if (nodes_[path.back()].left == node) {
        nodes_[path.back()].left = joined;
    } else {
        nodes_[path.back()].right = joined;
    }
    for (auto up = path.rbegin(); up != path.rend(); ++up) {
        // Each ancestor loses exactly the one erased node. The merge below them already set the
        // sizes of the joined children.
        --nodes_[*up].size;
    }
    // The slot is reset before it is reused, so a later make cannot inherit its links. This is
    // also why callers read nextOfName before erasing.
    nodes_[node] = Node{};
    free_.push_back(node);
}

std::size_t RankCache::rankOfNode(Index node) const {
    std::size_t ahead = 0;
    Index t = root_;
    while (t != node) {
        if (before(node, t)) {
            t = nodes_[t].left;
        } else {
            // Every node passed on the right counts, along with its whole left subtree. For
            // example, if the root's left subtree has 3 nodes and the target is the root's right
            // child with 1 node on its left, the rank is 3+1+1+1 = 6.
            ahead += nodes_[nodes_[t].left].size + 1;
            t = nodes_[t].right;
        }
    }
    return ahead + nodes_[nodes_[t].left].size + 1;
}

// In rank order, skipping the first `offset` of the subtree, until `out` holds `want`.
void RankCache::collect(Index t, std::size_t offset, std::size_t want,
                        std::vector<ListedEntry>& out) const {
    while (t != 0 && out.size() < want) {
        const std::size_t left = nodes_[nodes_[t].left].size;
        if (offset < left) {
            collect(nodes_[t].left, offset, want, out);
        }
        if (out.size() >= want) {
            return;
        }
        // The node's own position within this subtree is `left` (counting from 0). It is taken
        // once the offset has reached it. For example, with left = 2, an offset of 2 takes this
        // node, while an offset of 3 skips it and starts the right subtree at 0.
        if (offset <= left) {
            out.push_back(nodes_[t].entry);
        }
        offset = offset > left + 1 ? offset - left - 1 : 0;
        t = nodes_[t].right;
    }
}

void RankCache::link(Index node) {
    Name& name = names_[rankNameKey(nodes_[node].entry.name)];
    nodes_[node].nextOfName = name.first;
    name.first = node;
    // A best of 0 means the name is new, so the first node always becomes its best.
    if (name.best == 0 || before(node, name.best)) {
        name.best = node;
    }
}

std::size_t RankCache::unlinkName(std::string_view key) {
    const auto found = names_.find(std::string(key));
    if (found == names_.end()) {
        return 0;
    }
    std::size_t removed = 0;
    for (Index node = found->second.first; node != 0;) {
        // The next node is read first, because erase clears the node's link.
        const Index next = nodes_[node].nextOfName;
        erase(node);
        ++removed;
        node = next;
    }
    names_.erase(found);
    return removed;
}

void RankCache::add(ListedEntry entry) {
    std::unique_lock lock(mutex_);
    const Index node = make(std::move(entry));
    insert(node);
    link(node);
}

void RankCache::put(ListedEntry entry) {
    std::unique_lock lock(mutex_);
    // The entry of the name as it is written, among those of names that compare equal to it.
    const auto held = names_.find(rankNameKey(entry.name));
    Index same = 0;
    if (held != names_.end()) {
        for (Index node = held->second.first; node != 0; node = nodes_[node].nextOfName) {
            // The names share a key but are written differently. Only the exact spelling is
            // replaced, so each spelling keeps its own entry.
            if (nodes_[node].entry.name == entry.name) {
                same = node;
                break;
            }
        }
    }
    if (same != 0) {
        if (entry.id == 0) {
            entry.id = nodes_[same].entry.id;
        }
        // The new node may take this freed index again through make.
        unlinkNode(same);
    }
    const Index node = make(std::move(entry));
    insert(node);
    link(node);
}

// Takes one node out of the tree and out of its name's chain.
void RankCache::unlinkNode(Index node) {
    // The node must be on its name's chain, because the lookup result is used without a check.
    const auto found = names_.find(rankNameKey(nodes_[node].entry.name));
    Name& name = found->second;
    if (name.first == node) {
        name.first = nodes_[node].nextOfName;
    } else {
        Index previous = name.first;
        while (nodes_[previous].nextOfName != node) {
            previous = nodes_[previous].nextOfName;
        }
        nodes_[previous].nextOfName = nodes_[node].nextOfName;
    }
    erase(node);
    if (name.first == 0) {
        names_.erase(found);
        return;
    }
    if (name.best == node) {
        // The best was removed, so the remaining chain is scanned to pick a new best. This is
        // linear in the number of entries the name has.
        name.best = name.first;
        for (Index other = name.first; other != 0; other = nodes_[other].nextOfName) {
            if (before(other, name.best)) {
                name.best = other;
            }
        }
    }
}

void RankCache::replaceName(std::string_view name, std::span<const ListedEntry> entries) {
    std::unique_lock lock(mutex_);
    unlinkName(rankNameKey(name));
    for (const ListedEntry& entry : entries) {
        const Index node = make(entry);
        insert(node);
        link(node);
    }
}

std::size_t RankCache::removeName(std::string_view name) {
    std::unique_lock lock(mutex_);
    return unlinkName(rankNameKey(name));
}

void RankCache::clear() {
    std::unique_lock lock(mutex_);
    // Node 0 is kept as the empty node. lastId_ is reset, so the next id without a given value is
    // 1.
    nodes_.resize(1);
    nodes_.shrink_to_fit();
    free_.clear();
    free_.shrink_to_fit();
    names_.clear();
    root_ = 0;
    lastId_ = 0;
}

void RankCache::compact() {
    std::unique_lock lock(mutex_);
    std::vector<Index> order;  // old indices in rank order
    order.reserve(nodes_[root_].size);
    std::vector<Index> path;
    // This is an in-order walk with an explicit stack, so deep trees do not grow the call stack.
    for (Index t = root_; t != 0 || !path.empty();) {
        if (t != 0) {
            path.push_back(t);
            t = nodes_[t].left;
        } else {
            t = path.back();
            path.pop_back();
            order.push_back(t);
            t = nodes_[t].right;
        }
    }
    // Free slots are not on the walk, so they map to 0 and are dropped. Priorities move with the
    // nodes, so the treap keeps its shape.
    std::vector<Index> moved(nodes_.size(), 0);  // old index -> new; the empty node stays 0
    for (std::size_t k = 0; k < order.size(); ++k) {
        moved[order[k]] = static_cast<Index>(k + 1);
    }
    std::vector<Node> laid;
    laid.reserve(order.size() + 1);
    laid.emplace_back();
    for (const Index old : order) {
        Node& node = laid.emplace_back(std::move(nodes_[old]));
        node.left = moved[node.left];
        node.right = moved[node.right];
        node.nextOfName = moved[node.nextOfName];
    }
    for (auto& [key, name] : names_) {
        name.first = moved[name.first];
        name.best = moved[name.best];
    }
    root_ = moved[root_];
    nodes_ = std::move(laid);
    free_.clear();
    free_.shrink_to_fit();
}

std::size_t RankCache::size() const {
    std::shared_lock lock(mutex_);
    return nodes_[root_].size;
}

RankSlice RankCache::pageLocked(std::size_t offset, std::size_t limit) const {
    RankSlice slice;
    slice.total = nodes_[root_].size;
    // firstRank is set even when the offset is past the end, in which case the entries stay empty.
    slice.firstRank = offset + 1;
    if (offset < slice.total) {
        slice.entries.reserve(std::min(limit, slice.total - offset));
        collect(root_, offset, std::min(limit, slice.total - offset), slice.entries);
    }
    return slice;
}

RankSlice RankCache::page(std::size_t offset, std::size_t limit) const {
    std::shared_lock lock(mutex_);
    return pageLocked(offset, limit);
}

std::optional<std::size_t> RankCache::rankOf(std::string_view name) const {
    std::shared_lock lock(mutex_);
    const auto found = names_.find(rankNameKey(name));
    if (found == names_.end()) {
        return std::nullopt;
    }
    return rankOfNode(found->second.best);
}

RankSlice RankCache::around(std::string_view name, std::size_t before, std::size_t after) const {
    std::shared_lock lock(mutex_);
    const auto found = names_.find(rankNameKey(name));
    if (found == names_.end()) {
        RankSlice none;
        none.total = nodes_[root_].size;
        return none;
    }
    const std::size_t rank = rankOfNode(found->second.best);
    // For example, rank 20 with before 3 and after 2 gives first 17, and the page returns ranks 17
    // to 22 when that many exist. With rank 5 and before 10, the page starts at rank 1.
    const std::size_t first = rank > before ? rank - before : 1;
    // This calls pageLocked, not page, because the shared lock is already held and the
    // writer-first lock must not be taken twice.
    RankSlice slice = pageLocked(first - 1, rank - first + 1 + after);
    slice.rank = rank;
    return slice;
}

std::size_t RankCache::bytes() const {
    std::shared_lock lock(mutex_);
    std::size_t total = nodes_.capacity() * sizeof(Node) + free_.capacity() * sizeof(Index);
    // The capacity of an empty string is the length kept inside the string object itself. Only
    // longer text costs heap memory, plus one byte for its terminator.
    const std::size_t inPlace = std::string().capacity();
    const auto heap = [&](const std::string& text) {
        return text.capacity() > inPlace ? text.capacity() + 1 : 0;
    };
    for (const Node& node : nodes_) {
        total += heap(node.entry.name) + heap(node.entry.scoreText) + heap(node.entry.extra);
    }
    // An unordered_map node holds its value, the next pointer and the cached hash.
    total += names_.bucket_count() * sizeof(void*);
    for (const auto& [key, name] : names_) {
        total += sizeof(std::pair<const std::string, Name>) + 2 * sizeof(void*) + heap(key);
    }
    return total;
}

}  // namespace vandrel
