// Reads of the settings cache for walks that need only the names of a package's records and ask
// about thousands of packages in a row: the names are copied out under the cache's lock, nothing
// else of the entry is.
#pragma once

#include "model/SettingsTable.h"

namespace tessaly {

// Adds to names the name of each record the cache holds for the package id and keyword (what
// GetKeywordSettings without an installed state gives on a hit) and returns true; false, names
// unchanged, when the cache holds nothing for them (or is gone), so that the caller runs the
// query itself. key is the caller's buffer for the lookup key, reused from call to call.
bool getCachedNames(const WideChar* packageId, CPackage::PackageKeyword keyword, BaseString& key,
                    PackedNames& names);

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
