// The process-wide settings table: a chained hash table with prime bucket counts that keeps a
// private, packed copy of each query result under its key. Not locked: its owner locks.
#pragma once

#include "packaging/CPackage.h"

#include <cstdint>
#include <vector>

namespace tessaly {

class SettingsTable {
public:
    typedef CPackage::NameValue_Tag Record;

    explicit SettingsTable(size_t buckets);
    ~SettingsTable();
    SettingsTable(const SettingsTable&) = delete;
    SettingsTable& operator=(const SettingsTable&) = delete;

    bool exists(const BaseString& key, uint32_t hash) const;
    // Replaces out by the stored records; false (out empty) when the key is not stored.
    bool get(const BaseString& key, uint32_t hash, Array<Record>& out) const;
    // Stores a copy of records, replacing the records of an existing entry.
    void put(const BaseString& key, uint32_t hash, const Array<Record>& records);
    // Frees every entry and the buckets; the table then has 0 buckets.
    void destroy();

    size_t bucketCount() const { return m_buckets.size(); }
    size_t entryCount() const { return m_count; }
    size_t threshold() const { return m_threshold; }

    static uint32_t hash(const BaseString& key);
    static bool isPrime(size_t n);
    static size_t nextPrime(size_t n);

private:
    struct Entry;
    Entry* find(const BaseString& key, uint32_t hash) const;
    static Entry* makeEntry(const BaseString& key, uint32_t hash, const Array<Record>& records);
    void insert(const BaseString& key, uint32_t hash, const Array<Record>& records);
    void grow(size_t n);
    Entry* takeSpare();

    std::vector<Entry*> m_buckets;
    size_t m_count;
    size_t m_threshold;
    Entry* m_spare; // filled only while the table is destroyed
};

} // namespace tessaly
