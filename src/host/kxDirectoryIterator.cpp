/*
 * Lists the entries of one folder whose names match a wildcard in the last part of a path. The
 * constructor does all the work: it splits the pattern, reads the sorted listing and copies the
 * matching entries, so GetNextItem merely steps through a snapshot that later changes to the
 * folder do not affect. GetWildCardFiles runs such an iterator to its end and collects the paths
 * of the files.
 */
#include "host/kxFile.h"

#include "host/FolderListing.h"
#include "host/Path.h"
#include "host/platform.h"
#include "tessaly/Exception.h"
#include "tessaly/util.h"

namespace tessaly {

// Listing order: names compared with A-Z folded, then by code unit (platform::nameLess). Every
// listing sorts by it.
bool kxDirectoryIterator::NameLess(const BaseString& a, const BaseString& b) {
    const WideChar* x = a.text();
    const WideChar* y = b.text();
    return platform::nameLess(x, util::length(x), y, util::length(y));
}

bool kxDirectoryIterator::Matches(const WideChar* pattern, const WideChar* name) {
    static const WideChar starDotStar[] = {'*', '.', '*', 0};
    if (util::strcmpAdvanced(pattern, starDotStar, 0) == 0)
        pattern = starDotStar + 2; // "*.*" means every name, as on Windows
    // Position of the latest "*" and the place in name where its match currently ends; both are
    // null until a "*" is met.
    const WideChar* star = nullptr;
    const WideChar* resume = nullptr;
    while (*name) {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' ||
                   (*pattern && util::foldAscii(*pattern) == util::foldAscii(*name))) {
            ++pattern;
            ++name;
        } else if (star) {
            // On a mismatch the latest "*" takes one more character and matching restarts behind
            // it. With "*.log" and "a.b.log" the first dot fails at "b", and the retry goes on to
            // ".log".
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    // Stars left over match nothing, so "ab*" accepts "ab"; anything else left in the pattern is a
    // mismatch.
    while (*pattern == '*')
        ++pattern;
    return *pattern == 0;
}

kxDirectoryIterator::kxDirectoryIterator(const WideChar* pattern, int /*flag*/) : m_next(0) {
    // A null or empty pattern leaves the iterator without entries, and the first GetNextItem
    // returns false.
    if (!pattern || !*pattern)
        return;
    BaseString folder, last;
    kxFileName::ExtractPathname(pattern, folder);
    kxFileName::ExtractFilename(pattern, last);
    // "\*.txt" lists the root and "*.txt" the current folder. A bare drive gets its separator so
    // that the root of the drive is listed.
    if (folder.isEmpty())
        folder = path::isSeparator(pattern[0]) ? TY_WIDE("\\") : TY_WIDE(".");
    else if (path::isDriveOnly(folder.text()))
        folder.append(WideChar('\\'));
    platform::FolderListing listing;
    platform::listSorted(folder, listing);
    // "*" (and "*.*", which means the same) takes every name: no need to match each.
    static const WideChar starDotStar[] = {'*', '.', '*', 0};
    const bool everyName = last == TY_WIDE("*") || last == starDotStar;
    m_entries.reserve(listing.size());
    for (size_t i = 0; i < listing.size(); ++i)
        if (everyName || Matches(last.text(), listing.name(i)))
            m_entries.push_back(
                Entry{BaseString(listing.name(i), listing.length(i)), listing.isFolder(i)});
}

bool kxDirectoryIterator::GetNextItem(kxDirectoryItem& item) {
    if (m_next >= m_entries.size())
        return false;
    // The item is written only when an entry is left; at the end the caller's item keeps its last
    // value.
    item.Set(m_entries[m_next].name, m_entries[m_next].folder);
    ++m_next;
    return true;
}

bool kxDirectoryIterator::GetWildCardFiles(const BaseString& spec, Array<BaseString>& paths) {
    BaseString folder;
    kxFileName::ExtractPathname(spec.text(), folder);
    kxDirectoryIterator it(spec.text(), 1);
    kxDirectoryItem item;
    bool found = false;
    while (it.GetNextItem(item)) {
        if (item.IsFolder())
            continue;
        // Uses the folder as spec spells it, not the "." the constructor puts in: "*.txt" gives
        // "a.txt". Paths are added to what the array already holds.
        BaseString path = folder;
        if (!folder.isEmpty())
            path.append(WideChar('\\'));
        path.append(item.GetName());
        paths.add(path);
        found = true;
    }
    return found;
}

} // namespace tessaly
