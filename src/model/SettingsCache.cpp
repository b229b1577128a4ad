// The package's access object to the process-wide settings cache.
#include "packaging/CPackage.h"

#include "host/Frame.h"
#include "model/CachedNames.h"
#include "model/EmptiedOnThrow.h"
#include "model/Names.h"
#include "model/ProcessState.h"
#include "tessaly/Exception.h"
#include "tessaly/util.h"

#include <cstring>

namespace tessaly {

namespace {
const WideChar* const ClassName = names::PackageClass;

// "/" and the decimal digits of a keyword number at out, without the formatter: every lookup
// builds a key. Returns the units written (at most 12).
size_t putNumber(WideChar* out, int number) {
    size_t n = 0;
    out[n++] = WideChar('/');
    if (number < 0)
        out[n++] = WideChar('-');
    unsigned value =
        number < 0 ? 0u - static_cast<unsigned>(number) : static_cast<unsigned>(number);
    WideChar digits[10];
    size_t count = 0;
    do {
        digits[count++] = static_cast<WideChar>('0' + value % 10);
        value /= 10;
    } while (value);
    while (count)
        out[n++] = digits[--count];
    return n;
}

// "/" and the keyword's number, and "/" and the nested keyword's number when there is one, at
// suffix (room for 24): what follows the id in a key. Returns the units written.
size_t keySuffix(WideChar* suffix, CPackage::PackageKeyword keyword,
                 CPackage::PackageKeyword nested) {
    size_t n = putNumber(suffix, static_cast<int>(keyword));
    if (nested != CPackage::KeywordNone)
        n += putNumber(suffix + n, static_cast<int>(nested));
    return n;
}

// The key of a package's entry: its id (up to a 0) and the suffix. The numbers are formed apart
// and the key written in two appends over its own storage.
void buildKey(BaseString& key, const WideChar* packageId, CPackage::PackageKeyword keyword,
              CPackage::PackageKeyword nested) {
    WideChar suffix[24];
    const size_t n = keySuffix(suffix, keyword, nested);
    key.clear();
    key.append(packageId); // nothing for a null id, as an assignment of null and the appends gave
    key.append(suffix, n);
}

void buildKey(SettingsKeyText& key, const WideChar* packageId, CPackage::PackageKeyword keyword,
              CPackage::PackageKeyword nested) {
    WideChar suffix[24];
    const size_t n = keySuffix(suffix, keyword, nested);
    key.assign(packageId, packageId ? util::length(packageId) : 0, suffix, n);
}

// Under the table's lock, after records were stored under the key of the package id: a require
// entry's edges in the graph of require lines no longer answer for it.
void stored(ProcessState& state, const WideChar* packageId, CPackage::PackageKeyword keyword,
            CPackage::PackageKeyword nested) {
    if (keyword != CPackage::KeywordRequire || nested != CPackage::KeywordNone)
        return;
    const WideChar* id = packageId ? packageId : TY_WIDE("");
    state.requireGraph.forget(id, util::length(id));
}
} // namespace

void SettingsKeyText::assign(const WideChar* id, size_t length, const WideChar* suffix,
                             size_t count) {
    const size_t total = length + count;
    WideChar* out = m_inline;
    if (total > sizeof m_inline / sizeof m_inline[0]) {
        m_heap.reset(new WideChar[total]);
        out = m_heap.get();
    } else {
        m_heap.reset();
    }
    if (length)
        std::memcpy(out, id, length * sizeof(WideChar));
    std::memcpy(out + length, suffix, count * sizeof(WideChar));
    m_length = total;
}

bool getCachedRequireEdges(const WideChar* packageId, uint32_t node, BaseString& key,
                           PackedNames& names) {
    buildKey(key, packageId, CPackage::KeywordRequire, CPackage::KeywordNone);
    const uint32_t hash = SettingsTable::hash(key);
    ProcessState& state = processState();
    Guard hold(state.settingsLock);
    // A table that is gone is the query's to report.
    if (state.settingsTable.bucketCount() == 0 || !state.settingsTable.getNames(key, hash, names))
        return false;
    RequireGraph& graph = state.requireGraph;
    if (graph.whole(node)) {
        try {
            graph.setEdges(node, names);
        } catch (...) { // the graph only spares later walks the lookup
        }
    }
    return true;
}

void putCachedSettings(const WideChar* packageId, CPackage::PackageKeyword keyword,
                       CPackage::PackageKeyword nested, BaseString& key,
                       const CPackage::NameValue_Tag* records, size_t count) {
    buildKey(key, packageId, keyword, nested);
    const uint32_t hash = SettingsTable::hash(key);
    ProcessState& state = processState();
    Guard hold(state.settingsLock);
    if (state.settingsTable.bucketCount() != 0) { // a table that is gone is the query's to report
        state.settingsTable.put(key, hash, records, count);
        stored(state, packageId, keyword, nested);
    }
}

namespace {
void fillKey(SettingsKey& key, const CPackage& package, CPackage::PackageKeyword keyword,
             CPackage::PackageKeyword nested) {
    buildKey(key.text, package.GetPackageId(), keyword, nested);
    key.hash = SettingsTable::hash(key.text.text(), key.text.length());
    key.packageId = package.GetPackageId();
    key.keyword = keyword;
    key.nested = nested;
}
} // namespace

bool getCachedSettings(const CPackage& package, CPackage::PackageKeyword keyword,
                       CPackage::PackageKeyword nested, SettingsKey& key,
                       Array<CPackage::NameValue_Tag>& settings) {
    return frame(ClassName, TY_WIDE("SettingsCache::GetSettings"), [&] {
        EmptiedOnThrow emptied(settings);
        fillKey(key, package, keyword, nested);
        ProcessState& state = processState();
        Guard hold(state.settingsLock);
        bool found =
            state.settingsTable.get(key.text.text(), key.text.length(), key.hash, settings);
        emptied.dismiss();
        return found;
    });
}

bool cachedSettingsExist(const CPackage& package, CPackage::PackageKeyword keyword,
                         CPackage::PackageKeyword nested, SettingsKey& key) {
    return frame(ClassName, TY_WIDE("SettingsCache::Exists"), [&] {
        fillKey(key, package, keyword, nested);
        ProcessState& state = processState();
        Guard hold(state.settingsLock);
        return state.settingsTable.exists(key.text.text(), key.text.length(), key.hash);
    });
}

void storeCachedSettings(const SettingsKey& key, const Array<CPackage::NameValue_Tag>& settings) {
    frame(ClassName, TY_WIDE("SettingsCache::Populate"), [&] {
        ProcessState& state = processState();
        Guard hold(state.settingsLock);
        state.settingsTable.put(key.text.text(), key.text.length(), key.hash,
                                settings.isEmpty() ? nullptr : &settings[0], settings.getSize());
        stored(state, key.packageId, key.keyword, key.nested);
    });
}

void CPackage::SettingsCache::BuildKey(const CPackage* package, PackageKeyword keyword,
                                       PackageKeyword nested) {
    if (!package)
        throw Exception(TY_WIDE("The settings cache was asked about no package (a null pointer)"));
    buildKey(m_key, package->m_packageId.text(), keyword, nested);
}

bool CPackage::SettingsCache::Exists(const CPackage* package, PackageKeyword keyword,
                                     PackageKeyword nested) {
    return frame(ClassName, TY_WIDE("SettingsCache::Exists"), [&] {
        BuildKey(package, keyword, nested);
        ProcessState& state = processState();
        Guard hold(state.settingsLock);
        return state.settingsTable.exists(m_key, SettingsTable::hash(m_key));
    });
}

bool CPackage::SettingsCache::GetSettings(const CPackage* package, PackageKeyword keyword,
                                          PackageKeyword nested, Array<NameValue_Tag>& settings) {
    return frame(ClassName, TY_WIDE("SettingsCache::GetSettings"), [&] {
        // The table writes a hit over the records the array holds, so that a caller who asks again
        // with the same array reuses their storage; a miss or a failure leaves it empty.
        EmptiedOnThrow emptied(settings);
        BuildKey(package, keyword, nested);
        ProcessState& state = processState();
        Guard hold(state.settingsLock);
        bool found = state.settingsTable.get(m_key, SettingsTable::hash(m_key), settings);
        emptied.dismiss();
        return found;
    });
}

void CPackage::SettingsCache::Populate(const CPackage* package, PackageKeyword keyword,
                                       PackageKeyword nested,
                                       const Array<NameValue_Tag>& settings) {
    frame(ClassName, TY_WIDE("SettingsCache::Populate"), [&] {
        BuildKey(package, keyword, nested);
        ProcessState& state = processState();
        Guard hold(state.settingsLock);
        state.settingsTable.put(m_key, SettingsTable::hash(m_key), settings);
        stored(state, package->m_packageId.text(), keyword, nested);
    });
}

size_t CPackage::SettingsCache::GetBucketCount() {
    ProcessState& state = processState();
    Guard hold(state.settingsLock);
    return state.settingsTable.bucketCount();
}

size_t CPackage::SettingsCache::GetEntryCount() {
    ProcessState& state = processState();
    Guard hold(state.settingsLock);
    return state.settingsTable.entryCount();
}

uint32_t CPackage::SettingsCache::Hash(const BaseString& key) {
    return SettingsTable::hash(key);
}

} // namespace tessaly
