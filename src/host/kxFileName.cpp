#include "host/kxFile.h"

#include "host/platform.h"
#include "tessaly/util.h"

#include <algorithm>

namespace tessaly {

static bool isSeparator(WideChar c) {
    return c == '\\' || c == '/';
}

static size_t lastSeparator(const WideChar* path) {
    size_t last = BaseString::npos;
    for (size_t i = 0; path && path[i]; ++i)
        if (isSeparator(path[i]))
            last = i;
    return last;
}

kxFileName::kxFileName(const WideChar* path, bool flag) {
    SetName(path, flag);
}

void kxFileName::SetName(const WideChar* path, bool /*flag*/) {
    m_path = path ? path : TY_WIDE("");
}

bool kxFileName::IsRelativePath(const WideChar* path) {
    if (!path || !*path)
        return true;
    if (isSeparator(path[0]))
        return false;
    WideChar c = path[0];
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    return !(letter && path[1] == ':');
}

bool kxFileName::IsRelative() const {
    return IsRelativePath(m_path.text());
}

BaseString kxFileName::GetCanonicalName() const {
    BaseString full = IsRelative() ? platform::absolutePath(m_path.text()) : m_path;
    const BaseString::Storage& s = full.str();
    size_t n = s.size();
    BaseString root(TY_WIDE(""));
    size_t i = 0;
    if (n >= 2 && isSeparator(s[0]) && isSeparator(s[1])) {
        // \\server\share stays the root of a network path
        root.append(TY_WIDE("\\\\"));
        i = 2;
        for (int part = 0; part < 2 && i < n; ++part) {
            if (part == 1)
                root.append(WideChar('\\'));
            while (i < n && isSeparator(s[i]))
                ++i;
            while (i < n && !isSeparator(s[i]))
                root.append(s[i++]);
        }
    } else if (n >= 2 && s[1] == ':') {
        root.append(s[0]);
        root.append(WideChar(':'));
        root.append(WideChar('\\'));
        i = 2;
    } else if (n >= 1 && isSeparator(s[0])) {
        root.append(WideChar('\\'));
    }
    std::vector<BaseString::Storage> parts;
    while (i < n) {
        while (i < n && isSeparator(s[i]))
            ++i;
        size_t start = i;
        while (i < n && !isSeparator(s[i]))
            ++i;
        if (i == start)
            break;
        BaseString::Storage part = s.substr(start, i - start);
        if (part == TY_WIDE("."))
            continue;
        if (part == TY_WIDE("..")) {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    BaseString out = root;
    for (const BaseString::Storage& part : parts) {
        if (!out.isEmpty() && out[out.length() - 1] != '\\')
            out.append(WideChar('\\'));
        out.append(part.c_str(), part.size());
    }
    return out;
}

bool kxFileName::ExtractPathname(const WideChar* path, BaseString& folder) {
    size_t last = lastSeparator(path);
    if (last == BaseString::npos) {
        folder = TY_WIDE("");
        return false;
    }
    folder = BaseString(path, last);
    return true;
}

bool kxFileName::ExtractFilename(const WideChar* path, BaseString& name) {
    if (!path) {
        name = TY_WIDE("");
        return false;
    }
    size_t last = lastSeparator(path);
    name = last == BaseString::npos ? BaseString(path) : BaseString(path + last + 1);
    return true;
}

// Listing order: names compared with A-Z folded, then by code unit.
bool kxDirectoryIterator::NameLess(const BaseString& a, const BaseString& b) {
    int folded = util::strcmpAdvanced(a.text(), b.text(), 1);
    if (folded != 0)
        return folded < 0;
    return util::strcmpAdvanced(a.text(), b.text(), 0) < 0;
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
        folder = isSeparator(pattern[0]) ? TY_WIDE("\\") : TY_WIDE(".");
    else if (folder.length() == 2 && folder[1] == ':')
        folder.append(WideChar('\\'));
    std::vector<platform::FolderEntry> entries;
    if (!platform::listFolder(folder, entries))
        return;
    for (const platform::FolderEntry& e : entries)
        if (Matches(last.text(), e.name.text()))
            m_entries.push_back(Entry{e.name, e.isFolder});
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
