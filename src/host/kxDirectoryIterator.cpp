#include "host/kxFile.h"

#include "host/Path.h"
#include "host/platform.h"
#include "tessaly/Exception.h"
#include "tessaly/util.h"

#include <algorithm>
#include <cerrno>

namespace tessaly {

namespace {
const WideChar* const CannotList = TY_WIDE("Cannot list the folder %ls");
} // namespace

// Listing order: names compared with A-Z folded, then by code unit. One pass: the first folded
// difference decides; failing one, the first exact difference. Every listing sorts by it.
bool kxDirectoryIterator::NameLess(const BaseString& a, const BaseString& b) {
    const WideChar* x = a.text();
    const WideChar* y = b.text();
    int exact = 0;
    for (;; ++x, ++y) {
        const uint16_t p = static_cast<uint16_t>(*x), q = static_cast<uint16_t>(*y);
        if (p == q) {
            if (p == 0)
                return exact < 0;
            continue;
        }
        const uint16_t fp = (p >= 'A' && p <= 'Z') ? uint16_t(p + ('a' - 'A')) : p;
        const uint16_t fq = (q >= 'A' && q <= 'Z') ? uint16_t(q + ('a' - 'A')) : q;
        if (fp != fq)
            return fp < fq;
        if (exact == 0)
            exact = p < q ? -1 : 1;
    }
}

bool kxDirectoryIterator::Matches(const WideChar* pattern, const WideChar* name) {
    static const WideChar starDotStar[] = {'*', '.', '*', 0};
    if (util::strcmpAdvanced(pattern, starDotStar, 0) == 0)
        pattern = starDotStar + 2; // "*.*" means every name, as on Windows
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
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*')
        ++pattern;
    return *pattern == 0;
}

kxDirectoryIterator::kxDirectoryIterator(const WideChar* pattern, int /*flag*/) : m_next(0) {
    if (!pattern || !*pattern)
        return;
    BaseString folder, last;
    kxFileName::ExtractPathname(pattern, folder);
    kxFileName::ExtractFilename(pattern, last);
    if (folder.isEmpty())
        folder = path::isSeparator(pattern[0]) ? TY_WIDE("\\") : TY_WIDE(".");
    else if (path::isDriveOnly(folder.text()))
        folder.append(WideChar('\\'));
    std::vector<platform::FolderEntry> entries;
    if (!platform::listFolder(folder, entries)) {
        // A folder that is not there holds nothing; one that is there but cannot be read must
        // not pass for an empty one (a walk would miss packages, a copy its files).
        int error = platform::lastErrno();
        if (error == ENOENT || error == ENOTDIR)
            return;
        throw Exception(CannotList, folder.text());
    }
    m_entries.reserve(entries.size());
    for (platform::FolderEntry& e : entries)
        if (Matches(last.text(), e.name.text()))
            m_entries.push_back(Entry{std::move(e.name), e.isFolder});
    std::sort(m_entries.begin(), m_entries.end(),
              [](const Entry& a, const Entry& b) { return NameLess(a.name, b.name); });
}

bool kxDirectoryIterator::GetNextItem(kxDirectoryItem& item) {
    if (m_next >= m_entries.size())
        return false;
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
