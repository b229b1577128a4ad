// Array: the host's growable array. Capacity is at least 5 and doubles when full; an index that
// is not below the element count throws InvalidIndexException.
#pragma once

#include "tessaly/Exception.h"

#include <cstddef>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tessaly {

// Wraps a std::vector with index checks and a fixed growth rule. The adding methods call grow
// first, which makes room and turns a failed allocation into MemoryException, so the vector's own
// insertion finds spare capacity. Indexed access and removal go through check; iterators do not.
// References and iterators handed out point into the vector's storage, so they must not be kept
// across a call that grows it. Removing or clearing elements leaves the capacity as it is.
template <class T> class Array {
public:
    static const size_t MinimumCapacity = 5;

    Array() = default;
    Array(const Array&) = default;
    Array(Array&&) noexcept = default;
    Array& operator=(const Array&) = default;
    Array& operator=(Array&&) noexcept = default;

    size_t getSize() const { return m_items.size(); }
    size_t size() const { return m_items.size(); }
    bool isEmpty() const { return m_items.empty(); }
    size_t getCapacity() const { return m_items.capacity(); }

    T& operator[](size_t index) {
        check(index);
        return m_items[index];
    }
    const T& operator[](size_t index) const {
        check(index);
        return m_items[index];
    }

    T& add(const T& item) {
        grow();
        m_items.push_back(item);
        return m_items.back();
    }
    T& add(T&& item) {
        grow();
        m_items.push_back(std::move(item));
        return m_items.back();
    }
    // Appends a default-constructed element and returns it.
    T& addNew() {
        grow();
        m_items.emplace_back();
        return m_items.back();
    }
    void append(const Array& other) {
        for (const T& item : other.m_items)
            add(item);
    }
    void removeAt(size_t index) {
        check(index);
        m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(index));
    }
    void insertAt(size_t index, const T& item) {
        // An index equal to the count is allowed here and appends; check alone would reject it.
        if (index != m_items.size())
            check(index);
        grow();
        m_items.insert(m_items.begin() + static_cast<std::ptrdiff_t>(index), item);
    }
    // Keeps the first n elements (n not above the count) or appends default elements.
    void setSize(size_t n) {
        // Going through addNew keeps the growth rule and the MemoryException translation for
        // enlargements too.
        while (m_items.size() < n)
            addNew();
        if (n < m_items.size())
            m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(n), m_items.end());
    }
    void clear() { m_items.clear(); }

    typename std::vector<T>::iterator begin() { return m_items.begin(); }
    typename std::vector<T>::iterator end() { return m_items.end(); }
    typename std::vector<T>::const_iterator begin() const { return m_items.begin(); }
    typename std::vector<T>::const_iterator end() const { return m_items.end(); }

private:
    void check(size_t index) const {
        // With 3 elements, index 3 throws with a highest index of 2; for an empty array that
        // highest index is -1.
        if (index >= m_items.size())
            throw InvalidIndexException(index, static_cast<long>(m_items.size()) - 1);
    }
    void grow() {
        if (m_items.size() < m_items.capacity())
            return;
        // An empty array goes to 5, then 10, then 20. A capacity of 3, as a copied vector may
        // have, is also raised to 5 rather than doubled.
        size_t capacity =
            m_items.capacity() < MinimumCapacity ? MinimumCapacity : m_items.capacity() * 2;
        try {
            m_items.reserve(capacity);
        } catch (const std::bad_alloc&) {
            throw MemoryException(capacity, sizeof(T));
        } catch (const std::length_error&) {
            throw MemoryException(capacity, sizeof(T));
        }
    }

    std::vector<T> m_items;
};

} // namespace tessaly
