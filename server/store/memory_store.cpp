#include "server/store/memory_store.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "core/failure.h"

namespace vandrel {
namespace {

class MemoryStore final : public HighscoreStore {
  public:
    MemoryStore(StoreRules rules, std::size_t capacity) : rules_(rules), capacity_(capacity) {}

    std::vector<StoreOutcome> store(std::span<const Entry> entries) override {
        std::lock_guard lock(mutex_);
        // All or nothing, like the databases' transactions and their check on the score.
        for (const Entry& e : entries) {
            if (!(e.score > 0)) {
                throw Failure(FailureKind::CannotWrite,
                              {.file = "memory", .reason = "a score is not above zero"});
            }
        }
        std::vector<StoreOutcome> outcomes;
        for (const Entry& e : entries) {
            outcomes.push_back(storeOne(e));
        }
        return outcomes;
    }

    KeepRule keepRule() const override { return rules_.keep; }

    std::vector<ListedEntry> top(std::size_t limit) override {
        std::lock_guard lock(mutex_);
        std::vector<ListedEntry> listed;
        for (const Row& row : rows_) {
            if (listed.size() == limit) {
                break;
            }
            listed.push_back(row.entry);
            listed.back().id = static_cast<std::int64_t>(row.id);
        }
        return listed;
    }

    void forEach(const std::function<void(const ListedEntry&)>& each) override {
        for (const ListedEntry& entry : top(rows_.size())) {
            each(entry);
        }
    }

    std::size_t remove(std::string_view name) override {
        std::lock_guard lock(mutex_);
        return std::erase_if(rows_, [&](const Row& row) { return row.entry.name == name; });
    }

    // The entries that made room for better ones, so that a copy of the list keeps the bound.
    std::int64_t lastChange() override {
        std::lock_guard lock(mutex_);
        return changes_;
    }

    ListChanges changesSince(std::int64_t) override {
        std::lock_guard lock(mutex_);
        ListChanges changes{.last = changes_, .names = {}};
        std::ranges::sort(evicted_);
        const auto [end, last] = std::ranges::unique(evicted_);
        evicted_.erase(end, last);
        for (const std::string& name : evicted_) {
            std::vector<ListedEntry> entries;
            for (const Row& row : rows_) {
                if (row.entry.name == name) {
                    entries.push_back(row.entry);
                    entries.back().id = static_cast<std::int64_t>(row.id);
                }
            }
            changes.names.emplace_back(name, std::move(entries));
        }
        evicted_.clear();
        return changes;
    }

  private:
    struct Row {
        ListedEntry entry;
        bool best = false;  // the one entry of its name under BestPerName
        std::uint64_t id = 0;
    };

    StoreOutcome storeOne(const Entry& e) {
        if (rules_.keep == KeepRule::Every) {  // see recordOrder in store_order.h
            const auto seen = recent_.find(e.record);
            if (seen != recent_.end() && seen->second > e.receivedAt - rules_.retryWindowSeconds) {
                return StoreOutcome::Repetition;
            }
            recent_[e.record] = e.receivedAt;
            std::erase_if(recent_, [&](const auto& record) {
                return record.second < e.receivedAt - rules_.retryWindowSeconds;
            });
        }

        const ListedEntry listed{.name = e.name,
                                 .scoreText = e.scoreText,
                                 .score = e.score,
                                 .extra = e.extra,
                                 .submittedAt = e.receivedAt};
        const bool best = rules_.keep == KeepRule::BestPerName;
        if (best) {
            const auto held = std::ranges::find_if(
                rows_, [&](const Row& row) { return row.best && row.entry.name == e.name; });
            if (held != rows_.end()) {
                if (!(e.score > held->entry.score)) {
                    const bool same =
                        held->entry.scoreText == e.scoreText && held->entry.extra == e.extra;
                    return same ? StoreOutcome::Repetition : StoreOutcome::NotBetter;
                }
                rows_.erase(held);
            }
        }
        const Row row{.entry = listed, .best = best, .id = ++lastId_};
        rows_.insert(std::ranges::upper_bound(rows_, row, ranksBefore), row);
        if (rows_.size() > capacity_) {
            evicted_.push_back(rows_.back().entry.name);
            ++changes_;
            rows_.pop_back();
        }
        return StoreOutcome::Stored;
    }

    static bool ranksBefore(const Row& a, const Row& b) {
        if (a.entry.score != b.entry.score) {
            return a.entry.score > b.entry.score;
        }
        if (a.entry.submittedAt != b.entry.submittedAt) {
            return a.entry.submittedAt < b.entry.submittedAt;
        }
        return a.id < b.id;
    }

    StoreRules rules_;
    std::size_t capacity_;
    std::mutex mutex_;
    std::vector<Row> rows_;  // in rank order
    std::map<std::string, std::int64_t> recent_;
    std::uint64_t lastId_ = 0;
    std::vector<std::string> evicted_;  // names that lost an entry to the bound, until read
    std::int64_t changes_ = 0;
};

}  // namespace

std::unique_ptr<HighscoreStore> makeMemoryStore(StoreRules rules, std::size_t capacity) {
    return std::make_unique<MemoryStore>(rules, capacity);
}

}  // namespace vandrel
