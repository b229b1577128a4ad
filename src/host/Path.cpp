/*
 * Takes path text apart and rebuilds it for Windows and POSIX forms. parseRoot is the base: it
 * measures the volume and root in front as offsets into the text, and the classifying, canonical,
 * absolute and conversion functions decide from its Root. Those offsets hold only for the text
 * that was parsed, so a changed path must be parsed again. Disk is not consulted here; the current
 * folder comes in through the caller's resolve function and drive folders through the host's drive
 * map.
 */
#include "host/Path.h"

#include "host/HostConfig.h"
#include "tessaly/util.h"

#include <string>

namespace tessaly {
namespace path {

namespace {

const WideChar VerbatimUnc[] = {'U', 'N', 'C', 0};

// Both modes stop at the NUL, so the index returned never passes the end of the text.
size_t runOf(const WideChar* p, size_t i, bool separators) {
    while (p[i] && isSeparator(p[i]) == separators)
        ++i;
    return i;
}

// "\\server\share" starting at i (just after the two leading separators).
void parseNetwork(const WideChar* p, size_t i, Root& r) {
    // For "\\srv\share\x" the server is units 2 to 5 (end excluded), the share 6 to 11, and the
    // volume ends at 11. For "\\srv\" the share is empty and the volume ends at 5, leaving the
    // last separator outside it.
    i = runOf(p, i, true);
    r.serverBegin = i;
    i = runOf(p, i, false);
    r.serverEnd = i;
    size_t j = runOf(p, i, true);
    if (j > i && p[j]) {
        r.shareBegin = j;
        i = runOf(p, j, false);
    } else {
        r.shareBegin = i;
    }
    r.shareEnd = i;
    r.volumeEnd = i;
}

WideChar upperAscii(WideChar c) {
    return c >= 'a' && c <= 'z' ? WideChar(c - 'a' + 'A') : c;
}

// Only p is folded, so name must be given in capitals, and p must hold length units.
bool sameLetters(const WideChar* p, const char* name, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (upperAscii(p[i]) != WideChar(name[i]))
            return false;
    return true;
}

// A port number as Windows reads one in a device name: 1 to 9, and the superscripts 1 to 3.
bool isPortDigit(WideChar c) {
    return (c >= '1' && c <= '9') || c == 0xB9 || c == 0xB2 || c == 0xB3;
}

} // namespace

bool isDeviceName(const WideChar* name, size_t length) {
    // The part before the first dot decides, without its trailing spaces: "nul .txt" has a base of
    // 4, trimmed to 3, and matches NUL. "COM10" has a base of 5 and matches nothing.
    size_t base = 0;
    while (base < length && name[base] != '.')
        ++base;
    while (base > 0 && name[base - 1] == ' ')
        --base;
    switch (base) {
    case 3:
        return sameLetters(name, "CON", 3) || sameLetters(name, "PRN", 3) ||
               sameLetters(name, "AUX", 3) || sameLetters(name, "NUL", 3);
    case 4:
        return (sameLetters(name, "COM", 3) || sameLetters(name, "LPT", 3)) && isPortDigit(name[3]);
    case 6:
        return sameLetters(name, "CONIN$", 6);
    case 7:
        return sameLetters(name, "CONOUT$", 7);
    default:
        return false;
    }
}

bool hasDevicePart(const WideChar* path) {
    if (!path)
        return false;
    const WideChar* part = path;
    for (const WideChar* p = path;; ++p) {
        // A colon ends a part too, so "C:nul" is found. The NUL counts as an end before the loop
        // returns, or the last part would go untested.
        if (*p == 0 || isSeparator(*p) || *p == ':') {
            if (p != part && isDeviceName(part, size_t(p - part)))
                return true;
            if (*p == 0)
                return false;
            part = p + 1;
        }
    }
}

bool isSeparator(WideChar c, Style style) {
    return c == '/' || (style == Style::Windows && c == '\\');
}

WideChar preferredSeparator(Style style) {
    return style == Style::Windows ? WideChar('\\') : WideChar('/');
}

bool isDriveLetter(WideChar c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Each unit is read only after those before it proved not to be the NUL, so short text is not
// overrun; keep the order of the tests. "C:\x" gives volumeEnd 2, end 3 and rooted; "C:x" gives 2
// and 2, not rooted.
Root parseRoot(const WideChar* p, Style style) {
    Root r;
    if (!p || !*p)
        return r;
    if (style == Style::Posix) {
        r.rooted = p[0] == '/';
        r.end = r.rooted ? 1 : 0;
        return r;
    }
    if (isSeparator(p[0]) && isSeparator(p[1])) {
        if (p[2] == '?' && p[3] == '\\') {
            // Verbatim: "\\?\C:\x" or "\\?\UNC\server\share\x"; only backslashes separate here.
            if (isDriveLetter(p[4]) && p[5] == ':') {
                r.kind = VolumeKind::VerbatimDrive;
                r.drive = p[4];
                r.volumeEnd = 6;
            } else if (util::strnicmpAscii(p + 4, VerbatimUnc, 3) == 0 && p[7] == '\\') {
                r.kind = VolumeKind::VerbatimNetwork;
                parseNetwork(p, 8, r);
            } else {
                // Parsing from 2 makes "?" the server and "anything" the share. serverBegin is
                // then 2, while the UNC form has at least 8; canonicalRoot and windowsToPosix tell
                // the two apart by it.
                r.kind = VolumeKind::VerbatimNetwork; // "\\?\anything": keep it whole
                parseNetwork(p, 2, r);
            }
        } else {
            r.kind = VolumeKind::Network;
            parseNetwork(p, 2, r);
        }
    } else if (isDriveLetter(p[0]) && p[1] == ':') {
        r.kind = VolumeKind::Drive;
        r.drive = p[0];
        r.volumeEnd = 2;
    }
    // A network volume is rooted even with nothing after its share, as it has no current folder to
    // be relative to.
    r.rooted = isSeparator(p[r.volumeEnd]) || r.kind == VolumeKind::Network ||
               r.kind == VolumeKind::VerbatimNetwork;
    r.end = r.volumeEnd + (isSeparator(p[r.volumeEnd]) ? 1 : 0);
    return r;
}

bool isRelative(const WideChar* p, Style style) {
    Root r = parseRoot(p, style);
    return r.kind == VolumeKind::None && !r.rooted;
}

// A leading backslash is enough, but a leading slash is not: "\x", "C:" and "C:/x" pass, "/x" and
// "C:x" do not.
bool isAbsoluteWord(const WideChar* p) {
    if (!p || !*p)
        return false;
    if (p[0] == '\\')
        return true;
    Root r = parseRoot(p);
    return r.kind == VolumeKind::Drive && (p[2] == 0 || isSeparator(p[2]));
}

bool isDriveOnly(const WideChar* p) {
    Root r = parseRoot(p);
    return r.kind == VolumeKind::Drive && p[2] == 0;
}

// r must come from parsing this same p. Drive roots end in a backslash, network roots do not:
// "c:/x" gives "c:\" and "//srv/share/x" gives "\\srv\share".
BaseString canonicalRoot(const WideChar* p, const Root& r) {
    BaseString out(TY_WIDE(""));
    auto network = [&](const WideChar* prefix) {
        out.append(prefix);
        out.append(p + r.serverBegin, r.serverEnd - r.serverBegin);
        if (r.shareEnd > r.shareBegin) {
            out.append(WideChar('\\'));
            out.append(p + r.shareBegin, r.shareEnd - r.shareBegin);
        }
    };
    switch (r.kind) {
    case VolumeKind::Drive:
        out.append(r.drive);
        out.append(TY_WIDE(":\\"));
        break;
    case VolumeKind::VerbatimDrive:
        out.append(TY_WIDE("\\\\?\\"));
        out.append(r.drive);
        out.append(TY_WIDE(":\\"));
        break;
    case VolumeKind::Network:
        network(TY_WIDE("\\\\"));
        break;
    case VolumeKind::VerbatimNetwork:
        network(r.serverBegin == 2 ? TY_WIDE("\\\\") : TY_WIDE("\\\\?\\UNC\\"));
        break;
    case VolumeKind::None:
        if (r.rooted)
            out.append(WideChar('\\'));
        break;
    }
    return out;
}

size_t lastSeparator(const WideChar* p, Style style) {
    size_t last = BaseString::npos;
    for (size_t i = 0; p && p[i]; ++i)
        if (isSeparator(p[i], style))
            last = i;
    return last;
}

void normalizeSeparators(BaseString& path) {
    if (path.isEmpty())
        return;
    path.replaceAll(TY_WIDE("/"), TY_WIDE("\\"));
    // A pair in front marks a network or verbatim path, and collapsing it would turn "\\srv" into
    // "\srv". Such a path keeps its later pairs as well.
    if (path.startsWith(TY_WIDE("\\\\")))
        return;
    // Most paths hold no pair; finding that out needs no early exit, so it runs vectorised.
    const WideChar* text = path.text();
    unsigned char pair = 0;
    for (size_t i = 1, n = path.length(); i < n; ++i)
        pair |= static_cast<unsigned char>((text[i] == '\\') & (text[i - 1] == '\\'));
    if (pair)
        path.replaceAll(TY_WIDE("\\\\"), TY_WIDE("\\"));
}

// Only a path without a root, or a drive-relative one such as "C:x", reaches resolve. "\x" counts
// as rooted and comes back without a drive.
BaseString absoluteRoot(const WideChar* path, BaseString (*resolve)(const WideChar*),
                        bool driveRelativeFromRoot) {
    BaseString p(path ? path : TY_WIDE(""));
    if (p.isEmpty())
        return p;
    Root r = parseRoot(p.text());
    if (r.kind == VolumeKind::VerbatimDrive) {
        p.erase(0, 4); // "\\?\C:\x" is "C:\x"
        r = parseRoot(p.text());
    } else if (r.kind == VolumeKind::VerbatimNetwork &&
               util::strnicmpAscii(p.text() + 4, VerbatimUnc, 3) == 0) {
        // Units 2 to 7, "?\UNC\", go, leaving the two leading backslashes in front of the server.
        p.erase(2, 6); // "\\?\UNC\srv\share" is "\\srv\share"
        r = parseRoot(p.text());
    }
    if (r.rooted || r.kind == VolumeKind::Network || r.kind == VolumeKind::VerbatimNetwork)
        return p;
    if (r.kind == VolumeKind::Drive) {
        // "C:" alone becomes "C:\" whatever the flag; "C:x" becomes "C:\x" only when the flag is
        // set.
        if (p.length() == r.volumeEnd || driveRelativeFromRoot) {
            BaseString rooted = p.substr(0, r.volumeEnd);
            rooted.append(WideChar('\\'));
            rooted.append(p.text() + r.volumeEnd);
            return rooted;
        }
        return resolve(p.text());
    }
    return resolve(p.text());
}

BaseString unquoted(const BaseString& path) {
    BaseString p = path;
    if (p.length() >= 1 && p[0] == '"') {
        p.erase(0, 1);
        // The length is tested again because a lone quote has left the text empty. A closing quote
        // without an opening one stays.
        if (p.length() >= 1 && p[p.length() - 1] == '"')
            p.truncate(p.length() - 1);
    }
    return p;
}

// With C mapped to "/mnt/c", both "C:\x" and "C:x" give "/mnt/c/x"; with C unmapped the drive is
// dropped and "C:\x" gives "/x". "\\?\UNC\srv\share" becomes "//srv/share".
BaseString windowsToPosix(const WideChar* path) {
    if (!path)
        return BaseString();
    BaseString p = unquoted(BaseString(path));
    const WideChar* s = p.text();
    Root r = parseRoot(s);
    BaseString prefix(TY_WIDE(""));
    size_t start = 0;
    if (r.kind == VolumeKind::Drive || r.kind == VolumeKind::VerbatimDrive) {
        std::string folder;
        if (host::mappedDrive(r.drive, folder)) {
            prefix = BaseString::fromUtf8(folder);
            bool separated = isSeparator(s[r.volumeEnd]);
            // "C:x" and "C:\x" both land inside the mapped folder.
            if (s[r.volumeEnd] && !separated && !prefix.isEmpty() &&
                prefix[prefix.length() - 1] != '/')
                prefix.append(WideChar('/'));
            // The rest brings its own separator, so one is taken off the folder: "/data/" and "\x"
            // give "/data/x", not "/data//x".
            if (separated && !prefix.isEmpty() && prefix[prefix.length() - 1] == '/')
                prefix.truncate(prefix.length() - 1);
        }
        start = r.volumeEnd;
    } else if (r.kind == VolumeKind::VerbatimNetwork && r.serverBegin > 2) {
        prefix = TY_WIDE("//");
        start = r.serverBegin;
    }
    BaseString::Storage rest = p.str().substr(start);
    for (WideChar& c : rest)
        if (c == '\\')
            c = '/';
    // "C:" on an unmapped drive leaves nothing on either side and means the root. Empty input has
    // start 0 and stays empty.
    if (prefix.isEmpty() && rest.empty() && start > 0)
        return BaseString(TY_WIDE("/"));
    prefix.append(rest.c_str(), rest.size());
    return prefix;
}

// A quote would be stripped and a volume replaced or rewritten by windowsToPosix; without them
// only backslashes change. A leading separator is accepted, so FolderTests::below tests for it
// separately.
bool mapsBySeparatorsOnly(const WideChar* path) {
    return path && path[0] != '"' && parseRoot(path).kind == VolumeKind::None;
}

BaseString posixToWindows(const WideChar* path) {
    if (!path)
        return BaseString();
    BaseString::Storage p(path);
    // Only separators are turned; the drive map is not reversed, so "/mnt/c/x" becomes "\mnt\c\x".
    for (WideChar& c : p)
        if (c == '/')
            c = '\\';
    return BaseString(p);
}

} // namespace path
} // namespace tessaly
