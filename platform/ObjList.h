#pragma once
// The owning object list the record lists of the client are built on.
#include <memory>
#include <vector>

// A list that owns its objects. Whenever an entry leaves by deletion (Delete, Clear,
// shrinking the count) the per-entry hook runs first and then the object is freed;
// Extract hands the object out without freeing it.
template <class T> class TObjList {
public:
    TObjList() = default;
    virtual ~TObjList() { Clear(); }
    TObjList(const TObjList &) = delete;
    TObjList &operator=(const TObjList &) = delete;

    int Count() const { return int(m_items.size()); }
    bool isEmpty() const { return m_items.empty(); }
    T *Items(int i) const { return m_items.at(size_t(i)).get(); }
    T *operator[](int i) const { return Items(i); }
    int Add(T *item)
    {
        m_items.emplace_back(item);
        return Count() - 1;
    }
    int Add(std::unique_ptr<T> item)
    {
        m_items.push_back(std::move(item));
        return Count() - 1;
    }
    void Insert(int index, T *item) { m_items.emplace(m_items.begin() + index, item); }
    int IndexOf(const T *item) const
    {
        for (size_t i = 0; i < m_items.size(); ++i)
            if (m_items[i].get() == item)
                return int(i);
        return -1;
    }
    void Delete(int index)
    {
        std::unique_ptr<T> p = std::move(m_items.at(size_t(index)));
        m_items.erase(m_items.begin() + index);
        BeforeFree(p.get());
    }
    int Remove(T *item)
    {
        const int i = IndexOf(item);
        if (i >= 0)
            Delete(i);
        return i;
    }
    // Takes the object out without freeing it; the caller owns it now.
    std::unique_ptr<T> Extract(int index)
    {
        std::unique_ptr<T> p = std::move(m_items.at(size_t(index)));
        m_items.erase(m_items.begin() + index);
        return p;
    }
    void Clear() { SetCount(0); }
    void SetCount(int count)
    {
        while (Count() > count)
            Delete(Count() - 1);
    }
    void Move(int from, int to)
    {
        auto p = std::move(m_items.at(size_t(from)));
        m_items.erase(m_items.begin() + from);
        m_items.insert(m_items.begin() + to, std::move(p));
    }
    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }

protected:
    // Called for an entry that is about to be freed by the list.
    virtual void BeforeFree(T *) {}

private:
    std::vector<std::unique_ptr<T>> m_items;
};
