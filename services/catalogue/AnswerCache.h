#pragma once
// The finished answer bytes of read-only catalogue methods, kept for as long as the
// database stays as it was when they were built. Large answers (a search with a
// thousand hits) cost milliseconds of CPU each to build and are asked for again and
// again with the same arguments.

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace catalogue {

class AnswerCache {
public:
    using Body = std::shared_ptr<const std::string>;

    // budgetBytes bounds what the cache holds (answers and keys); an answer larger
    // than maxAnswerBytes is never kept. A budget of 0 turns the cache off.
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

    static size_t costOf(const std::string &key, const Body &body) { return key.size() + body->size(); }
    void clearLocked();

    const size_t m_budget;
    const size_t m_maxAnswer;
    mutable std::mutex m_mutex;
    long long m_version = -1;
    bool m_versionSeen = false;
    size_t m_bytes = 0;
    Order m_order;
    std::unordered_map<std::string, Order::iterator> m_index;
};

} // namespace catalogue
