#include "services/catalogue/AnswerCache.h"

#include <algorithm>
#include <functional>

namespace catalogue {

namespace {

// Below this a cache keeps one shard: small budgets keep an exact least-recently-used
// order, and the contention shards relieve comes with the large budgets of a service.
constexpr size_t kShardedFrom = 16u << 20;
constexpr size_t kMostShards = 16;

size_t shardCount(size_t budget, size_t maxAnswer)
{
    if (budget < kShardedFrom)
        return 1;
    // Every shard must still hold the largest answer the cache takes.
    return std::clamp<size_t>(budget / std::max<size_t>(maxAnswer, 1), 1, kMostShards);
}

} // namespace

AnswerCache::AnswerCache(size_t budgetBytes, size_t maxAnswerBytes)
    : m_budget(budgetBytes), m_maxAnswer(maxAnswerBytes)
{
    if (!enabled())
        return;
    const size_t n = shardCount(m_budget, m_maxAnswer);
    m_shardBudget = m_budget / n;
    m_shards.reserve(n);
    for (size_t i = 0; i < n; ++i)
        m_shards.push_back(std::make_unique<Shard>());
}

void AnswerCache::Shard::clearLocked()
{
    index.clear();
    order.clear();
    bytes = 0;
}

AnswerCache::Shard &AnswerCache::shardOf(const std::string &key)
{
    return *m_shards[std::hash<std::string>{}(key) % m_shards.size()];
}

bool AnswerCache::noteVersion(long long version)
{
    long long latest = m_latest.load(std::memory_order_acquire);
    while (version > latest) {
        if (m_latest.compare_exchange_weak(latest, version, std::memory_order_acq_rel)) {
            // Nothing built at an earlier version may be handed out any more.
            for (const auto &shard : m_shards) {
                std::lock_guard lock(shard->mutex);
                if (shard->version < version) {
                    shard->clearLocked();
                    shard->version = version;
                }
            }
            return true;
        }
    }
    return version == latest;
}

AnswerCache::Body AnswerCache::find(const std::string &key, long long version)
{
    if (!enabled() || !noteVersion(version))
        return nullptr;
    Shard &shard = shardOf(key);
    std::lock_guard lock(shard.mutex);
    if (shard.version != version)
        return nullptr;
    const auto it = shard.index.find(key);
    if (it == shard.index.end())
        return nullptr;
    shard.order.splice(shard.order.begin(), shard.order, it->second);
    return it->second->body;
}

void AnswerCache::store(const std::string &key, long long version, Body body)
{
    if (!enabled() || !body)
        return;
    const size_t cost = costOf(key, body);
    if (body->size() > m_maxAnswer || cost > m_shardBudget)
        return;
    if (version != m_latest.load(std::memory_order_acquire))
        return; // the answer may predate a change seen meanwhile
    Shard &shard = shardOf(key);
    std::lock_guard lock(shard.mutex);
    if (shard.version != version)
        return;
    if (const auto it = shard.index.find(key); it != shard.index.end()) {
        // Another worker built the same answer at the same time; keep the first.
        shard.order.splice(shard.order.begin(), shard.order, it->second);
        return;
    }
    while (shard.bytes + cost > m_shardBudget && !shard.order.empty()) {
        const Entry &oldest = shard.order.back();
        shard.bytes -= costOf(oldest.key, oldest.body);
        shard.index.erase(oldest.key);
        shard.order.pop_back();
    }
    shard.order.push_front(Entry{key, std::move(body)});
    shard.index.emplace(key, shard.order.begin());
    shard.bytes += cost;
}

size_t AnswerCache::bytes() const
{
    size_t total = 0;
    for (const auto &shard : m_shards) {
        std::lock_guard lock(shard->mutex);
        total += shard->bytes;
    }
    return total;
}

size_t AnswerCache::entries() const
{
    size_t total = 0;
    for (const auto &shard : m_shards) {
        std::lock_guard lock(shard->mutex);
        total += shard->order.size();
    }
    return total;
}

} // namespace catalogue
