// Texts of UTF-16 units mapped to small values by open addressing over one buffer of their units:
// a look-up costs a hash, a slot and one comparison, and the table is a few large blocks however
// many texts it holds (a batch over a whole server asks it about every package and path).
#pragma once

#include "tessaly/BaseString.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace tessaly {

template <class Value> class UnitsTable {
public:
    // The slot of a text, or of where it would go (hash 0 marks an empty slot).
    struct Slot {
        uint64_t hash;
        uint32_t at, length; // its units in the buffer, the prefix's not among them when prefixed
        bool prefixed;
        Value value;
    };

    // The longest text the table takes.
    static const size_t MaxLength = UINT32_MAX / 2;

    // Texts that begin with the prefix keep only the units after it. Set before the first add.
    void setPrefix(const WideChar* text, size_t length) {
        if (m_count == 0)
            m_prefix.assign(text, text + length);
    }

    bool isEmpty(const Slot* slot) const { return slot->hash == 0; }

    Slot* find(const WideChar* text, size_t length, uint64_t hash) {
        if (m_slots.empty())
            m_slots.resize(1024, Slot());
        const size_t skip = prefixOf(text, length);
        const size_t mask = m_slots.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            Slot& slot = m_slots[i];
            if (slot.hash == 0)
                return &slot;
            if (slot.hash == hash && slot.prefixed == (skip > 0) && slot.length == length - skip &&
                std::memcmp(m_units.data() + slot.at, text + skip,
                            slot.length * sizeof(WideChar)) == 0)
                return &slot;
        }
    }

    // Fills the empty slot find gave; slots found before are not valid past it.
    void add(Slot* slot, const WideChar* text, size_t length, uint64_t hash, const Value& value) {
        const size_t skip = prefixOf(text, length);
        slot->hash = hash;
        slot->at = static_cast<uint32_t>(m_units.size());
        slot->length = static_cast<uint32_t>(length - skip);
        slot->prefixed = skip > 0;
        slot->value = value;
        m_units.insert(m_units.end(), text + skip, text + length);
        if (++m_count * 2 > m_slots.size())
            grow();
    }

    // What the table takes.
    size_t bytes() const {
        return (m_units.capacity() + m_prefix.capacity()) * sizeof(WideChar) +
               m_slots.capacity() * sizeof(Slot);
    }

    // Four units a step; never 0.
    static uint64_t hashOf(const WideChar* text, size_t length) {
        const uint64_t k = 0x9E3779B97F4A7C15ull;
        uint64_t h = length * k;
        size_t i = 0;
        for (; i + 4 <= length; i += 4) {
            const uint64_t w = uint64_t(uint16_t(text[i])) | uint64_t(uint16_t(text[i + 1])) << 16 |
                               uint64_t(uint16_t(text[i + 2])) << 32 |
                               uint64_t(uint16_t(text[i + 3])) << 48;
            h = (h ^ w) * k;
            h ^= h >> 29;
        }
        for (; i < length; ++i) {
            h = (h ^ uint16_t(text[i])) * k;
            h ^= h >> 29;
        }
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 33;
        return h == 0 ? 1 : h;
    }

private:
    // The length of the prefix when text begins with it and goes on past it; else 0.
    size_t prefixOf(const WideChar* text, size_t length) const {
        const size_t n = m_prefix.size();
        return n > 0 && length > n && std::memcmp(text, m_prefix.data(), n * sizeof(WideChar)) == 0
                   ? n
                   : 0;
    }

    void grow() {
        std::vector<Slot> old(m_slots.size() * 2, Slot());
        old.swap(m_slots);
        const size_t mask = m_slots.size() - 1;
        for (const Slot& slot : old) {
            if (slot.hash == 0)
                continue;
            size_t i = slot.hash & mask;
            while (m_slots[i].hash != 0)
                i = (i + 1) & mask;
            m_slots[i] = slot;
        }
    }

    std::vector<Slot> m_slots;
    std::vector<WideChar> m_units;
    std::vector<WideChar> m_prefix;
    size_t m_count = 0;
};

} // namespace tessaly
