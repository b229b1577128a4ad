#include "model/PackageId.h"

#include "host/Path.h"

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

} // namespace tessaly
