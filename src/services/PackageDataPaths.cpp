// Data paths inside one package: the data-path join, finding, truncating and expanding paths
// against the package's own data folders.
#include "host/Frame.h"
#include "host/Path.h"
#include "host/kxFile.h"
#include "host/platform.h"
#include "model/Names.h"
#include "packaging/CPackage.h"
#include "services/Services.h"
#include "tessaly/util.h"

namespace tessaly {

namespace {
// Turns relative data paths into absolute ones and back by trying a package's data folders in the
// order its settings list them, the first that fits winning. The lookups by relative path first
// refuse text that would leave the folder, then join it to each folder and ask the disk.
// Truncation works on text alone: it strips the folder and then applies the same confinement test
// to what is left. The services helpers also carry the cross-package lookups in DataRoots.cpp, so
// a change to them alters both.
const WideChar* const PackageClass = names::PackageClass;
const WideChar* const UtilsClass = names::UtilsClass;
const WideChar* const Backslash = TY_WIDE("\\");
} // namespace

namespace services {

const WideChar* const DataNodeName = TY_WIDE("tessaly_data");

BaseString JoinDataPath(const WideChar* folder, const WideChar* relative) {
    BaseString path(folder ? folder : TY_WIDE(""));
    // Added even when folder already ends in a backslash; the normalization below folds the pair,
    // except in a network path.
    path.append(Backslash);
    if (relative)
        path.append(relative);
    path::normalizeSeparators(path);
    return path;
}

bool IsFileOrFolder(const BaseString& path) {
    // Tested before the status call, so a device name is turned down without the system being
    // asked about it.
    if (path::hasDevicePart(path.text()))
        return false;
    // The C runtime's stat finds no folder written with a trailing separator ("d2\"), which
    // names the folder itself; a drive's root keeps its one.
    BaseString name(path);
    // "d2\\" with two trailing separators becomes "d2", while "C:\" stops at the colon and a lone
    // "\" at the length test.
    while (name.length() > 1 && path::isSeparator(name[name.length() - 1]) &&
           name[name.length() - 2] != ':')
        name.truncate(name.length() - 1);
    platform::FileStatus status;
    return platform::wstat(name.text(), status) == 0 &&
           (status.mode == platform::ModeFolder || status.mode == platform::ModeRegular);
}

bool StaysInsideFolder(const WideChar* relative) {
    if (!relative)
        return true;
    if (!path::isRelative(relative))
        return false;
    // Counts how many folders below the start the path stands, from the text alone. "a/../b" goes
    // 1, 0, 1 and passes; "a/../../b" goes 1, 0, -1 and is refused.
    long depth = 0;
    for (const WideChar* p = relative; *p;) {
        const WideChar* end = p;
        while (*end && !path::isSeparator(*end))
            ++end;
        size_t n = static_cast<size_t>(end - p);
        if (n == 2 && p[0] == '.' && p[1] == '.') {
            // Tested at each part and not once at the end: "../a" finishes at depth 0 but has left
            // the folder on the way.
            if (--depth < 0)
                return false;
        } else if (n > 0 && !(n == 1 && p[0] == '.')) {
            // Empty parts from doubled separators and "." parts don't count; otherwise
            // "a//../../b" would seem to stay inside.
            ++depth;
        }
        // Steps over the separator, or stays on the terminator so that the loop ends.
        p = *end ? end + 1 : end;
    }
    return true;
}

bool StripDataFolder(const WideChar* path, const BaseString& folder, BaseString& rest) {
    if (!path)
        return false;
    BaseString prefix(folder);
    // The separator belongs to the prefix so that folder "D:\data" doesn't claim "D:\database\x".
    // For "D:\data\x.txt" the prefix is 8 characters long and "x.txt" remains.
    prefix.append(Backslash);
    size_t n = prefix.length();
    if (util::strnicmpAscii(path, prefix.text(), n) != 0)
        return false;
    rest = BaseString(path);
    rest.erase(0, n);
    return true;
}

} // namespace services

bool packageutils::GetWildCardFiles(const BaseString& spec, Array<BaseString>& matches) {
    return frame(UtilsClass, TY_WIDE("GetWildCardFiles"), [&] {
        // Matches are appended, so entries the caller already had are neither tested nor removed,
        // and the result speaks only of what this call added.
        const size_t before = matches.getSize();
        if (!kxDirectoryIterator::GetWildCardFiles(spec, matches))
            return false;
        // What a pattern matches is looked up like a single name: files and folders only.
        size_t kept = before;
        // Closes the gaps in place, keeping the order. With before = 2 and entries 2 to 4 new,
        // refusing entry 3 moves entry 4 into its place and leaves kept at 4.
        for (size_t i = before; i < matches.getSize(); ++i)
            if (services::IsFileOrFolder(matches[i])) {
                // Avoids moving an element onto itself, which could empty it.
                if (kept != i)
                    matches[kept] = std::move(matches[i]);
                ++kept;
            }
        matches.setSize(kept);
        return kept > before;
    });
}

namespace {
void dataFolders(const CPackage& package, Array<CPackage::NameValue_Tag>& settings) {
    package.GetKeywordSettings(CPackage::KeywordData, settings, true);
}
} // namespace

bool CPackage::RelativeDataPathExists(const WideChar* relativePath, BaseString& absolutePath) {
    return frame(PackageClass, TY_WIDE("RelativeDataPathExists"), [&] {
        if (!services::StaysInsideFolder(relativePath))
            return false;
        // A copy: the caller may pass the text of absolutePath itself.
        BaseString relative(relativePath);
        Array<NameValue_Tag> settings;
        dataFolders(*this, settings);
        for (const NameValue_Tag& setting : settings) {
            BaseString path = services::JoinDataPath(setting.value, relative.c_str());
            if (services::IsFileOrFolder(path)) {
                // Written only on a match: a failed lookup leaves the caller's text as it was,
                // unlike packageutils::FindRelativeDataPath, which clears it first.
                absolutePath = path;
                return true;
            }
        }
        return false;
    });
}

bool CPackage::TruncateAbsoluteDataPath(const WideChar* absolutePath, BaseString& relativePath) {
    return frame(PackageClass, TY_WIDE("TruncateAbsoluteDataPath"), [&] {
        if (!absolutePath)
            return false;
        BaseString absolute(absolutePath); // may be the text of relativePath
        Array<NameValue_Tag> settings;
        dataFolders(*this, settings);
        // StripDataFolder fills rest even when the confinement test then refuses it, as for
        // "sub\..\..\x", so relativePath is assigned only after both pass.
        BaseString rest;
        for (const NameValue_Tag& setting : settings)
            if (services::StripDataFolder(absolute.text(), setting.value, rest) &&
                services::StaysInsideFolder(rest.text())) {
                relativePath = rest;
                return true;
            }
        return false;
    });
}

bool CPackage::MatchRelativeDataPathSpec(const WideChar* relativeSpec, Array<BaseString>& matches) {
    return frame(PackageClass, TY_WIDE("MatchRelativeDataPathSpec"), [&] {
        if (!services::StaysInsideFolder(relativeSpec))
            return false;
        Array<NameValue_Tag> settings;
        dataFolders(*this, settings);
        // Stops at the first folder with a match, so results from two folders are never mixed.
        // matches isn't cleared here, unlike in FindRelativeDataPathSpec.
        for (const NameValue_Tag& setting : settings)
            if (packageutils::GetWildCardFiles(services::JoinDataPath(setting.value, relativeSpec),
                                               matches))
                return true;
        return false;
    });
}

} // namespace tessaly
