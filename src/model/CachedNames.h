// Stores into the settings cache for walks that settle many answers at once, and the lookups of
// one query, whose key serves the store after a miss.
#pragma once

#include "model/SettingsTable.h"

namespace tessaly {

// Stores count records from records on as the answer of the package id to keyword and nested
// (what Populate stores for a whole array): for walks that settle the answers of the packages
// they pass through as ranges of their own output.
void putCachedSettings(const WideChar* packageId, CPackage::PackageKeyword keyword,
                       CPackage::PackageKeyword nested, BaseString& key,
                       const CPackage::NameValue_Tag* records, size_t count);

// The key of one query's entry and its hash, built once for the lookup and the store after a
// miss. The three calls take the frames of SettingsCache::GetSettings, ::Exists and ::Populate,
// as the query's access object did.
struct SettingsKey {
    BaseString text;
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
