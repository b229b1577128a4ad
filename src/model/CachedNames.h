// Reads and stores of the settings cache for walks over many packages, and the lookups of one
// query, whose key serves the store after a miss.
#pragma once

#include "model/SettingsTable.h"

#include <memory>

namespace tessaly {

// Adds to names the name of each record the cache holds for the package id's require entry (what
// GetKeywordSettings without an installed state gives on a hit) and returns true, the node of
// the id in the graph of require lines taking them as its edges under the same hold of the lock;
// false, names unchanged, when the cache holds nothing for it (or is gone), so that the caller
// runs the query itself. key is the caller's buffer for the lookup key.
bool getCachedRequireEdges(const WideChar* packageId, uint32_t node, BaseString& key,
                           PackedNames& names);

// Stores count records from records on as the answer of the package id to keyword and nested
// (what Populate stores for a whole array): for walks that settle the answers of the packages
// they pass through as ranges of their own output.
void putCachedSettings(const WideChar* packageId, CPackage::PackageKeyword keyword,
                       CPackage::PackageKeyword nested, BaseString& key,
                       const CPackage::NameValue_Tag* records, size_t count);

// The text of a key, held in the object itself while it is short (nearly every key): building
// it allocates nothing.
class SettingsKeyText {
public:
    SettingsKeyText() = default;
    SettingsKeyText(const SettingsKeyText&) = delete;
    SettingsKeyText& operator=(const SettingsKeyText&) = delete;
    const WideChar* text() const { return m_heap ? m_heap.get() : m_inline; }
    size_t length() const { return m_length; }
    // The id's length units, then count units of suffix.
    void assign(const WideChar* id, size_t length, const WideChar* suffix, size_t count);

private:
    WideChar m_inline[48];
    std::unique_ptr<WideChar[]> m_heap;
    size_t m_length = 0;
};

// The key of one query's entry and its hash, built once for the lookup and the store after a
// miss. The three calls take the frames of SettingsCache::GetSettings, ::Exists and ::Populate,
// as the query's access object did.
struct SettingsKey {
    SettingsKeyText text;
    uint32_t hash = 0;
    const WideChar* packageId = nullptr;
    CPackage::PackageKeyword keyword = CPackage::KeywordNone, nested = CPackage::KeywordNone;
};
// Builds key for the package and keywords, then as SettingsCache::GetSettings.
bool getCachedSettings(const CPackage& package, CPackage::PackageKeyword keyword,
                       CPackage::PackageKeyword nested, SettingsKey& key,
                       Array<CPackage::NameValue_Tag>& settings);
// Builds key for the package and keywords, then as SettingsCache::Exists.
bool cachedSettingsExist(const CPackage& package, CPackage::PackageKeyword keyword,
                         CPackage::PackageKeyword nested, SettingsKey& key);
// As SettingsCache::Populate, under a key built by one of the two above.
void storeCachedSettings(const SettingsKey& key, const Array<CPackage::NameValue_Tag>& settings);

} // namespace tessaly
