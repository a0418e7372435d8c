// A memory store behind the store's interface, for tests that change what store() does (slow it
// down, count its batches, make it fail) and leave the reads as they are.
#pragma once

#include <memory>

#include "server/store/memory_store.h"

namespace vandrel::test {

class ForwardingStore : public HighscoreStore {
  public:
    std::vector<ListedEntry> top(std::size_t limit) override { return inner->top(limit); }
    void forEach(const std::function<void(const ListedEntry&)>& each) override {
        inner->forEach(each);
    }
    std::size_t remove(std::string_view name) override { return inner->remove(name); }

    std::unique_ptr<HighscoreStore> inner = makeMemoryStore({});
};

}  // namespace vandrel::test
