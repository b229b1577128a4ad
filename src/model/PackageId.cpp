#include "model/PackageId.h"

#include "host/Path.h"
#include "host/platform.h"

#include <cstdint>

namespace tessaly {

namespace {

// What an ASCII unit means to the test; every unit above it is an ordinary one. One look-up a
// unit: every listed folder's id is tested.
enum Kind : unsigned char { Ordinary, End, Separator, Dot, Blank, Refused };

struct Kinds {
    unsigned char of[128];
    constexpr Kinds() : of() {
        for (int c = 1; c < 0x20; ++c)
            of[c] = Refused;
        of[0] = End;
        of[0x7F] = Refused;
        of[unsigned('\\')] = Refused;
        of[unsigned(':')] = Refused;
        of[unsigned('/')] = Separator;
        of[unsigned('.')] = Dot;
        of[unsigned(' ')] = Blank;
    }
};

constexpr Kinds kinds;

} // namespace

bool isConfinedPackageId(const WideChar* id) {
    if (!id || !*id || *id == '/')
        return false;
    const WideChar* part = id;      // first unit of the part being read
    const WideChar* base = nullptr; // its first dot: the end of a device name with an extension
    for (const WideChar* p = id;; ++p) {
        // Nearly every unit is an ordinary one: they are passed in a loop of their own.
        unsigned kind;
        for (;; ++p) {
            const uint16_t c = static_cast<uint16_t>(*p);
            kind = c < 0x80 ? kinds.of[c] : unsigned(Ordinary);
            if (kind != Ordinary)
                break;
        }
        switch (kind) {
        case Dot:
            if (!base)
                base = p;
            break;
        case Blank:
            break;
        case Separator:
        case End:
            if (p != part) {
                // Windows drops a name's trailing dots and blanks, so "a." is the folder "a", and
                // "..." is "..": a part may not end in either.
                if (p[-1] == '.' || p[-1] == ' ')
                    return false;
                // Device names are short: only a short base (or one with blanks that do not
                // count) is compared.
                const WideChar* end = base ? base : p;
                if ((end - part <= 7 || end[-1] == ' ') &&
                    path::isDeviceName(part, size_t(p - part)))
                    return false;
            }
            if (kind == End)
                return true;
            part = p + 1;
            base = nullptr;
            break;
        default:
            return false;
        }
    }
}

bool reachesFolderByAlias(const WideChar* id, const BaseString& folder) {
    if (!id)
        return false;
    size_t parts = 0;
    bool tilde = false;
    for (const WideChar* p = id; *p; ++p) {
        tilde = tilde || *p == '~';
        if (*p != '/' && (p == id || p[-1] == '/'))
            ++parts;
    }
    if (!tilde)
        return false;
    // The id's parts are the folder's last ones, empty parts collapsed.
    BaseString prefix(folder);
    while (parts > 0) {
        const size_t cut = path::lastSeparator(prefix.text());
        if (cut == BaseString::npos)
            break;
        const WideChar* name = prefix.text() + cut + 1;
        if (*name) {
            --parts;
            bool hasTilde = false;
            for (const WideChar* p = name; *p; ++p)
                hasTilde = hasTilde || *p == '~';
            if (hasTilde && platform::namesEntryByAlias(prefix.text()))
                return true;
        }
        prefix.truncate(cut);
    }
    return false;
}

bool spellsAnotherName(const WideChar* id) {
    if (!id || !*id || *id == '/')
        return false;
    bool another = false;
    const WideChar* part = id;
    for (const WideChar* p = id;; ++p) {
        const WideChar c = *p;
        if (c == '\\' || c == ':' || (c > 0 && c < 0x20) || c == 0x7F)
            return false; // refused for what it holds, not as a spelling
        if (c != 0 && c != '/')
            continue;
        bool dotsAndBlanks = true;
        for (const WideChar* q = part; q < p; ++q)
            dotsAndBlanks = dotsAndBlanks && (*q == '.' || *q == ' ');
        if (p != part && dotsAndBlanks)
            return false; // "." or "..": it climbs
        if (p != part &&
            (p[-1] == '.' || p[-1] == ' ' || path::isDeviceName(part, size_t(p - part))))
            another = true;
        if (c == 0)
            return another;
        part = p + 1;
    }
}

} // namespace tessaly
