#pragma once
// The finished answer bytes of read-only catalogue methods, kept for as long as the
// database stays as it was when they were built. Large answers (a search with a
// thousand hits) cost milliseconds of CPU each to build and are asked for again and
// again with the same arguments.

#include <atomic>
#include <climits>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace catalogue {

class AnswerCache {
public:
    using Body = std::shared_ptr<const std::string>;

    // budgetBytes bounds what the cache holds (answers and keys); an answer larger
    // than maxAnswerBytes is never kept. A budget of 0 turns the cache off. A large
    // budget is split into shards of their own lock, each at least maxAnswerBytes,
    // so the workers of a busy service do not queue on one mutex to look an answer
    // up; the least recently used answer is then dropped within its shard.
    explicit AnswerCache(size_t budgetBytes, size_t maxAnswerBytes);

    bool enabled() const { return m_budget > 0; }

    // The answer stored under key, provided it was built at this data version. Seeing a
    // new version drops everything built at another one.
    Body find(const std::string &key, long long version);
    // Keeps an answer built after find() reported this version. It is dropped when
    // the version has moved on meanwhile, since the answer may predate the change.
    void store(const std::string &key, long long version, Body body);

    size_t bytes() const;
    size_t entries() const;

private:
    struct Entry {
        std::string key;
        Body body;
    };
    using Order = std::list<Entry>; // most recently used first
    struct alignas(64) Shard {
        mutable std::mutex mutex;
        long long version = LLONG_MIN; // what its answers were built at
        size_t bytes = 0;
        Order order;
        std::unordered_map<std::string, Order::iterator> index;
        void clearLocked();
    };

    static size_t costOf(const std::string &key, const Body &body) { return key.size() + body->size(); }
    Shard &shardOf(const std::string &key);
    // Records a version a request read; false when a newer one has been seen. The first
    // to see a newer version empties every shard.
    bool noteVersion(long long version);

    const size_t m_budget;
    const size_t m_maxAnswer;
    size_t m_shardBudget = 0;
    std::atomic<long long> m_latest{LLONG_MIN};
    std::vector<std::unique_ptr<Shard>> m_shards;
};

} // namespace catalogue
