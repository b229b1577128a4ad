// The process-wide settings table: a chained hash table with prime bucket counts that keeps a
// private, packed copy of each query result under its key. Not locked: its owner locks.
#pragma once

#include "packaging/CPackage.h"

#include <cstdint>
#include <vector>

namespace tessaly {

// Names copied out of an entry, packed into one buffer: each name's code units and a 0, one after
// another, so that a walk that needs only the names touches one small, reused block of memory.
class PackedNames {
public:
    void clear() {
        m_units.clear();
        m_ends.clear();
    }
    size_t size() const { return m_ends.size(); }
    bool isEmpty() const { return m_ends.empty(); }
    // Name i, 0-terminated; it may hold a 0 of its own before its end.
    const WideChar* text(size_t i) const { return m_units.data() + start(i); }
    size_t length(size_t i) const { return m_ends[i] - start(i); }
    void add(const WideChar* text, size_t length);

private:
    size_t start(size_t i) const { return i == 0 ? 0 : m_ends[i - 1] + 1; }

    std::vector<WideChar> m_units;
    std::vector<size_t> m_ends; // where each name's terminating 0 is
};

class SettingsTable {
public:
    typedef CPackage::NameValue_Tag Record;

    explicit SettingsTable(size_t buckets);
    ~SettingsTable();
    SettingsTable(const SettingsTable&) = delete;
    SettingsTable& operator=(const SettingsTable&) = delete;

    // Keys are given as code units and their number; a BaseString key is its text.
    bool exists(const WideChar* key, size_t length, uint32_t hash) const;
    bool exists(const BaseString& key, uint32_t hash) const {
        return exists(key.text(), key.length(), hash);
    }
    // Replaces out by the stored records; false (out empty) when the key is not stored.
    bool get(const WideChar* key, size_t length, uint32_t hash, Array<Record>& out) const;
    bool get(const BaseString& key, uint32_t hash, Array<Record>& out) const {
        return get(key.text(), key.length(), hash, out);
    }
    // Adds the name of each stored record to names, in order; false (names unchanged) when the
    // key is not stored.
    bool getNames(const BaseString& key, uint32_t hash, PackedNames& names) const;
    // Stores a copy of count records from records on (none when count is 0), replacing the
    // records of an existing entry.
    void put(const WideChar* key, size_t length, uint32_t hash, const Record* records,
             size_t count);
    void put(const BaseString& key, uint32_t hash, const Record* records, size_t count) {
        put(key.text(), key.length(), hash, records, count);
    }
    void put(const BaseString& key, uint32_t hash, const Array<Record>& records) {
        put(key.text(), key.length(), hash, records.isEmpty() ? nullptr : &records[0],
            records.getSize());
    }
    // Frees every entry and the buckets; the table then has 0 buckets.
    void destroy();

    size_t bucketCount() const { return m_buckets.size(); }
    size_t entryCount() const { return m_count; }
    size_t threshold() const { return m_threshold; }

    static uint32_t hash(const WideChar* key, size_t length);
    static uint32_t hash(const BaseString& key) { return hash(key.text(), key.length()); }
    static bool isPrime(size_t n);
    static size_t nextPrime(size_t n);

private:
    struct Entry;
    struct Block;
    Entry* find(const WideChar* key, size_t length, uint32_t hash) const;
    static size_t entryUnits(size_t keyLength, const Record* records, size_t count);
    static void fillEntry(Entry* e, const WideChar* key, size_t length, uint32_t hash,
                          const Record* records, size_t count);
    Entry* carve(size_t units);
    void insert(const WideChar* key, size_t length, uint32_t hash, const Record* records,
                size_t count);
    void grow(size_t n);
    Entry* takeSpare();

    std::vector<Entry*> m_buckets;
    size_t m_count;
    size_t m_threshold;
    Entry* m_spare;  // filled only while the table is destroyed
    Block* m_blocks; // where the entries live, the newest first
};

} // namespace tessaly
