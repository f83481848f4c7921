#include "services/catalogue/AnswerCache.h"

namespace catalogue {

AnswerCache::AnswerCache(size_t budgetBytes, size_t maxAnswerBytes)
    : m_budget(budgetBytes), m_maxAnswer(maxAnswerBytes)
{
}

void AnswerCache::clearLocked()
{
    m_index.clear();
    m_order.clear();
    m_bytes = 0;
}

AnswerCache::Body AnswerCache::find(const std::string &key, long long version)
{
    if (!enabled())
        return nullptr;
    std::lock_guard lock(m_mutex);
    if (!m_versionSeen || version != m_version) {
        clearLocked();
        m_version = version;
        m_versionSeen = true;
        return nullptr;
    }
    const auto it = m_index.find(key);
    if (it == m_index.end())
        return nullptr;
    m_order.splice(m_order.begin(), m_order, it->second);
    return it->second->body;
}

void AnswerCache::store(const std::string &key, long long version, Body body)
{
    if (!enabled() || !body)
        return;
    const size_t cost = costOf(key, body);
    if (body->size() > m_maxAnswer || cost > m_budget)
        return;
    std::lock_guard lock(m_mutex);
    if (!m_versionSeen || version != m_version)
        return;
    if (const auto it = m_index.find(key); it != m_index.end()) {
        // Another worker built the same answer at the same time; keep the first.
        m_order.splice(m_order.begin(), m_order, it->second);
        return;
    }
    while (m_bytes + cost > m_budget && !m_order.empty()) {
        const Entry &oldest = m_order.back();
        m_bytes -= costOf(oldest.key, oldest.body);
        m_index.erase(oldest.key);
        m_order.pop_back();
    }
    m_order.push_front(Entry{key, std::move(body)});
    m_index.emplace(key, m_order.begin());
    m_bytes += cost;
}

size_t AnswerCache::bytes() const
{
    std::lock_guard lock(m_mutex);
    return m_bytes;
}

size_t AnswerCache::entries() const
{
    std::lock_guard lock(m_mutex);
    return m_order.size();
}

} // namespace catalogue
