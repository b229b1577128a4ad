/*
 * Builds dot names beside a target file and reads the target's name back from them. A builder
 * splits the path, wraps the name in a dot and a mark, and joins the folder again; a reader takes
 * a bare file name and counts back from its end. Temporary names end in random digits, kept names
 * in a fixed mark. Builders and readers share the marks and the digit count, and no builder checks
 * whether its name already exists.
 */
#include "host/TempNames.h"

#include "host/kxFile.h"
#include "host/platform.h"
#include "tessaly/util.h"

#include <cstdint>

namespace tessaly {
namespace tempnames {

namespace {
const WideChar* const TempMark = TY_WIDE(".~ty");
// Must be even, since each random byte gives two digits. With another count, targetOf would no
// longer recognise temporary names already on disk.
const size_t RandomDigits = 16;
const WideChar* const KeptMark = TY_WIDE(".~tykept");

bool isDigit(WideChar c) {
    return c >= '0' && c <= '9';
}
bool isLowerHex(WideChar c) {
    return isDigit(c) || (c >= 'a' && c <= 'f');
}

// Splits target at its last separator.
void split(const WideChar* target, BaseString& folder, BaseString& name) {
    kxFileName::ExtractPathname(target, folder);
    kxFileName::ExtractFilename(target, name);
}

BaseString joined(const BaseString& folder, const BaseString& name) {
    BaseString path = folder;
    if (!path.isEmpty())
        path.append(WideChar('\\'));
    path.append(name);
    return path;
}

// True when text[from, end) is digits, then "-", then digits.
bool isPidCounter(const WideChar* text, size_t from, size_t end) {
    size_t i = from;
    while (i < end && isDigit(text[i]))
        ++i;
    // At least one digit must come before the "-" and one after it: "12-3" passes, "-3" and "12-"
    // do not.
    if (i == from || i >= end || text[i] != '-')
        return false;
    size_t j = ++i;
    while (j < end && isDigit(text[j]))
        ++j;
    return j == end && j > i;
}
} // namespace

BaseString temporaryPath(const BaseString& folder, const WideChar* name) {
    uint8_t bytes[RandomDigits / 2];
    platform::randomBytes(bytes, sizeof bytes);
    static const char digits[] = "0123456789abcdef";
    BaseString file(TY_WIDE("."));
    file.append(name);
    file.append(TempMark);
    for (uint8_t b : bytes) {
        // High half first, so 0xA7 gives "a7". The digits must stay lower case, because isLowerHex
        // refuses "A7".
        file.append(WideChar(digits[b >> 4]));
        file.append(WideChar(digits[b & 15]));
    }
    return joined(folder, file);
}

BaseString temporaryPathBeside(const WideChar* target) {
    BaseString folder, name;
    split(target, folder, name);
    return temporaryPath(folder, name.text());
}

BaseString targetOf(const WideChar* name) {
    BaseString none(TY_WIDE(""));
    if (!name)
        return none;
    const size_t n = util::length(name);
    const size_t mark = util::length(TempMark);
    // The strict comparison leaves at least one character for the target's name, so a match never
    // yields an empty result, which isTemporaryName would read as no match.
    if (n > 1 + mark + RandomDigits && name[0] == '.') {
        // For ".X.~ty" and sixteen digits n is 22, so the mark is at 2 and the name is the one
        // character from 1.
        size_t at = n - RandomDigits - mark;
        bool random = BaseString(name + at, mark) == BaseString(TempMark);
        for (size_t i = n - RandomDigits; random && i < n; ++i)
            random = isLowerHex(name[i]);
        if (random)
            return BaseString(name + 1, at - 1);
    }
    // The earlier forms: "X.~PID-N" (file layer) and "X.~copyPID-N" (copies).
    for (size_t i = n; i-- > 1;) {
        // Stops at i == 1, so name[i - 1] stays in range. The last ".~" alone decides: if no
        // counter follows it, earlier ones are not tried.
        if (name[i] != '~' || name[i - 1] != '.')
            continue;
        size_t from = i + 1;
        if (n - from > 4 && BaseString(name + from, 4) == BaseString(TY_WIDE("copy")))
            from += 4;
        if (i > 1 && isPidCounter(name, from, n))
            return BaseString(name, i - 1);
        return none;
    }
    return none;
}

bool isTemporaryName(const WideChar* name) {
    return !targetOf(name).isEmpty();
}

// Without a random part, the same target gives the same kept name each time.
BaseString keptPathBeside(const WideChar* target) {
    BaseString folder, name;
    split(target, folder, name);
    BaseString file(TY_WIDE("."));
    file.append(name);
    file.append(KeptMark);
    return joined(folder, file);
}

bool isKeptName(const WideChar* name) {
    if (!name || name[0] != '.')
        return false;
    const size_t n = util::length(name);
    const size_t mark = util::length(KeptMark);
    // Compares the end only, so the target may hold dots itself: ".a.txt.~tykept" keeps "a.txt".
    return n > 1 + mark && BaseString(name + n - mark, mark) == BaseString(KeptMark);
}

BaseString keptTargetOf(const WideChar* name) {
    if (!isKeptName(name))
        return BaseString(TY_WIDE(""));
    return BaseString(name + 1, util::length(name) - 1 - util::length(KeptMark));
}

} // namespace tempnames
} // namespace tessaly
