#include "model/PackageId.h"

#include <cstdint>

namespace tessaly {

namespace {

// What an ASCII unit means to the test; every unit above it is an ordinary one. One look-up a
// unit: every listed folder's id is tested.
enum Kind : unsigned char { Ordinary, End, Separator, DotOrBlank, Refused };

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
        of[unsigned('.')] = DotOrBlank;
        of[unsigned(' ')] = DotOrBlank;
    }
};

constexpr Kinds kinds;

// What the part read so far holds.
enum Part { Empty, DotsAndBlanks, Other };

} // namespace

bool isConfinedPackageId(const WideChar* id) {
    if (!id || !*id || *id == '/')
        return false;
    Part part = Empty;
    for (const WideChar* p = id;; ++p) {
        // Nearly every unit is an ordinary one: they are passed in a loop of their own.
        const WideChar* run = p;
        unsigned kind;
        for (;; ++p) {
            const uint16_t c = static_cast<uint16_t>(*p);
            kind = c < 0x80 ? kinds.of[c] : unsigned(Ordinary);
            if (kind != Ordinary)
                break;
        }
        if (p != run)
            part = Other;
        switch (kind) {
        case DotOrBlank:
            if (part == Empty)
                part = DotsAndBlanks;
            break;
        case Separator:
            if (part == DotsAndBlanks)
                return false;
            part = Empty;
            break;
        case End:
            return part != DotsAndBlanks;
        default:
            return false;
        }
    }
}

} // namespace tessaly
