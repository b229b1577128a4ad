/*
 * Treats a path as text: the object stores it as given, and the canonical form is worked out anew
 * on each call, leaving the stored path unchanged. The static extractors split at the last
 * separator and resolve nothing.
 */
#include "host/kxFile.h"

#include "host/Path.h"
#include "host/platform.h"

#include <vector>

namespace tessaly {

using path::isSeparator;
using path::lastSeparator;

kxFileName::kxFileName(const WideChar* path, bool flag) {
    SetName(path, flag);
}

void kxFileName::SetName(const WideChar* path, bool /*flag*/) {
    // A null path is stored as empty text.
    m_path = path ? path : TY_WIDE("");
}

bool kxFileName::IsRelativePath(const WideChar* path) {
    return path::isRelative(path);
}

bool kxFileName::IsRelative() const {
    return IsRelativePath(m_path.text());
}

BaseString kxFileName::GetCanonicalName() const {
    BaseString full = IsRelative() ? platform::absolutePath(m_path.text()) : m_path;
    const BaseString::Storage& s = full.str();
    size_t n = s.size();
    // A drive or \\server\share stays the root; ".." never climbs above it.
    path::Root r = path::parseRoot(s.c_str());
    BaseString root = path::canonicalRoot(s.c_str(), r);
    size_t i = r.volumeEnd;
    // Acts as a stack: after the root, \a\.\b\..\c pushes a and b, pops b at "..", then pushes c,
    // leaving a\c.
    std::vector<BaseString::Storage> parts;
    while (i < n) {
        while (i < n && isSeparator(s[i]))
            ++i;
        size_t start = i;
        while (i < n && !isSeparator(s[i]))
            ++i;
        // Only separators were left, so a trailing one adds no empty part.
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
        // A root that already ends in a backslash must not get a second one.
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
    // The separator is dropped: "C:\x" gives "C:". For "\x" the folder is empty yet the result is
    // true, unlike "x".
    folder = BaseString(path, last);
    return true;
}

bool kxFileName::ExtractFilename(const WideChar* path, BaseString& name) {
    if (!path) {
        name = TY_WIDE("");
        return false;
    }
    size_t last = lastSeparator(path);
    // A path ending in a separator gives an empty name and still returns true.
    name = last == BaseString::npos ? BaseString(path) : BaseString(path + last + 1);
    return true;
}

} // namespace tessaly
