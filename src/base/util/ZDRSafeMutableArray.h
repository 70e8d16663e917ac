#pragma once

// A mutable array that any thread may use. Every primitive is serialised on one reader/writer lock
// shared by all such arrays in the process: reads run in parallel with each other, a write runs
// alone, and a thread that writes and then reads sees its own write. Out-of-range indexes and nil
// objects never fail: they change nothing (reads give a default, "nil", value).
//
// Compound operations built from several primitives by a caller are not atomic as a whole.

#include <QList>
#include <QVariant>

#include <limits>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <type_traits>

class ZDRSafeMutableArrayBase
{
public:
    // The index reported for an object that is not in the array.
    static constexpr qint64 kNotFound = std::numeric_limits<qint64>::max();
    static constexpr qsizetype kDefaultCapacity = 10;

    // The one lock of every safe array.
    static std::shared_mutex &syncQueue();
};

namespace zdr::detail {

template <typename T>
struct IsSharedPtr : std::false_type
{
};
template <typename U>
struct IsSharedPtr<std::shared_ptr<U>> : std::true_type
{
    using Element = U;
};

template <typename T>
bool isNil(const T &value)
{
    if constexpr (std::is_same_v<T, QVariant>)
        return !value.isValid();
    else if constexpr (requires { value == nullptr; })
        return value == nullptr;
    else
        return false;
}

// Objects compare by their own equality where they have one, not by identity.
template <typename T>
bool isEqual(const T &a, const T &b)
{
    if constexpr (IsSharedPtr<T>::value) {
        using U = typename IsSharedPtr<T>::Element;
        if constexpr (requires(const U &x) { x == x; }) {
            if (a && b)
                return a == b || *a == *b;
        }
        return a == b;
    } else {
        return a == b;
    }
}

} // namespace zdr::detail

template <typename T>
class ZDRSafeMutableArray : public ZDRSafeMutableArrayBase
{
public:
    ZDRSafeMutableArray() : ZDRSafeMutableArray(kDefaultCapacity) {}
    explicit ZDRSafeMutableArray(qsizetype capacity) { m_array.reserve(std::max<qsizetype>(capacity, 0)); }
    ZDRSafeMutableArray(const ZDRSafeMutableArray &other) : m_array(other.toList()) {}
    ZDRSafeMutableArray &operator=(const ZDRSafeMutableArray &other)
    {
        if (this != &other) {
            QList<T> copy = other.toList();
            std::unique_lock lock(syncQueue());
            m_array = std::move(copy);
        }
        return *this;
    }

    // ---- Reads

    qsizetype count() const
    {
        std::shared_lock lock(syncQueue());
        return m_array.size();
    }
    // The element, or a default ("nil") value when the index is not below the count.
    T objectAtIndex(qsizetype index) const
    {
        std::shared_lock lock(syncQueue());
        return index >= 0 && index < m_array.size() ? m_array.at(index) : T{};
    }
    // The first index of an equal element; kNotFound when there is none or the object is nil.
    qint64 indexOfObject(const T &object) const
    {
        if (zdr::detail::isNil(object))
            return kNotFound;
        std::shared_lock lock(syncQueue());
        for (qsizetype i = 0; i < m_array.size(); ++i) {
            if (zdr::detail::isEqual(m_array.at(i), object))
                return i;
        }
        return kNotFound;
    }

    // ---- Writes

    void addObject(T object)
    {
        if (zdr::detail::isNil(object))
            return;
        std::unique_lock lock(syncQueue());
        m_array.append(std::move(object));
    }
    // Inserts at min(index, count); a negative index counts as beyond the end.
    void insertObject(T object, qsizetype index)
    {
        if (zdr::detail::isNil(object))
            return;
        std::unique_lock lock(syncQueue());
        const qsizetype at = index < 0 || index > m_array.size() ? m_array.size() : index;
        m_array.insert(at, std::move(object));
    }
    void removeObjectAtIndex(qsizetype index)
    {
        std::unique_lock lock(syncQueue());
        if (index >= 0 && index < m_array.size())
            m_array.removeAt(index);
    }
    void removeLastObject()
    {
        std::unique_lock lock(syncQueue());
        if (!m_array.isEmpty())
            m_array.removeLast();
    }
    // index < count replaces, index == count appends, anything else changes nothing.
    void replaceObjectAtIndex(qsizetype index, T object)
    {
        if (zdr::detail::isNil(object))
            return;
        std::unique_lock lock(syncQueue());
        if (index >= 0 && index < m_array.size())
            m_array[index] = std::move(object);
        else if (index == m_array.size())
            m_array.append(std::move(object));
    }
    void removeAllObjects()
    {
        std::unique_lock lock(syncQueue());
        m_array.clear();
    }

    // ---- Built on the primitives

    bool isEmpty() const { return count() == 0; }
    bool containsObject(const T &object) const { return indexOfObject(object) != kNotFound; }
    // Removes every element equal to the object.
    void removeObject(const T &object)
    {
        if (zdr::detail::isNil(object))
            return;
        std::unique_lock lock(syncQueue());
        m_array.removeIf([&](const T &item) { return zdr::detail::isEqual(item, object); });
    }
    T lastObject() const
    {
        std::shared_lock lock(syncQueue());
        return m_array.isEmpty() ? T{} : m_array.last();
    }
    // A copy of the elements, for enumeration without holding the lock. The copy has a block of its
    // own: a block shared with a copy that another thread drops later, outside the lock, would be
    // changed in place by the next write once it looks unshared, and Qt 6.4 reads the share count
    // with a relaxed load, which does not order that write after the other thread's last use.
    QList<T> toList() const
    {
        std::shared_lock lock(syncQueue());
        return QList<T>(m_array.cbegin(), m_array.cend());
    }
    // The objects' addresses, for a pass over thousands on the thread that holds them: copying
    // the shared pointers would update every object's share count, a memory access each. The
    // addresses stay valid only as long as the objects are held, by the array or otherwise.
    auto objectAddresses() const
        requires zdr::detail::IsSharedPtr<T>::value
    {
        QList<typename zdr::detail::IsSharedPtr<T>::Element *> out;
        std::shared_lock lock(syncQueue());
        out.reserve(m_array.size());
        for (const T &object : m_array)
            out.append(object.get());
        return out;
    }

private:
    QList<T> m_array;
};
