/*
 * Expands a wide format in one pass, copying literal units to the output and replacing each
 * conversion by the next argument. The variadic format() wraps formatV(), which collects in a new
 * string what formatAppendV() appends. Argument types must match the conversions, as va_arg cannot
 * check them.
 */
#include "host/Format.h"

#include <cstdio>

namespace tessaly {

static void appendAscii(BaseString& out, const char* text) {
    for (; *text; ++text)
        out.append(static_cast<WideChar>(static_cast<unsigned char>(*text)));
}

void formatAppendV(BaseString& out, const WideChar* format, va_list args) {
    out.append(TY_WIDE(""));
    if (!format)
        return;
    // Enough for the longest number: a 64-bit "%ld" takes at most 20 characters, as in
    // "-9223372036854775808", and a NUL.
    char number[32];
    for (const WideChar* p = format; *p; ++p) {
        if (*p != '%') {
            out.append(*p);
            continue;
        }
        const WideChar* start = p;
        ++p;
        bool isLong = false;
        if (*p == 'l') {
            isLong = true;
            ++p;
        }
        switch (*p) {
        case '%':
            out.append(WideChar('%'));
            break;
        case 's':
            if (isLong) {
                const WideChar* s = va_arg(args, const WideChar*);
                if (s)
                    out.append(s);
                else
                    out.append(TY_WIDE("(null)"));
            } else {
                // Null is caught before fromUtf8 and shown as text, as for "%ls".
                const char* s = va_arg(args, const char*);
                out.append(s ? BaseString::fromUtf8(s) : BaseString(TY_WIDE("(null)")));
            }
            break;
        case 'd':
        case 'i':
            if (isLong)
                std::snprintf(number, sizeof number, "%ld", va_arg(args, long));
            else
                std::snprintf(number, sizeof number, "%d", va_arg(args, int));
            appendAscii(out, number);
            break;
        case 'u':
            if (isLong)
                std::snprintf(number, sizeof number, "%lu", va_arg(args, unsigned long));
            else
                std::snprintf(number, sizeof number, "%u", va_arg(args, unsigned));
            appendAscii(out, number);
            break;
        // Returning matters here: p is on the terminator, and the loop's ++p would step past it.
        // For "50%" p - start is 1, for "50%l" it is 2.
        case 0:
            // A lone "%" (or "%l") at the end stands as written.
            out.append(start, static_cast<size_t>(p - start));
            return;
        // Copies from the "%" through the unknown letter, two units for "%x" and three for "%lx".
        // No argument is taken, so a later conversion gets the one meant for this.
        default:
            out.append(start, static_cast<size_t>(p - start + 1));
            break;
        }
    }
}

BaseString formatV(const WideChar* format, va_list args) {
    BaseString out(TY_WIDE(""));
    formatAppendV(out, format, args);
    return out;
}

BaseString format(const WideChar* format, ...) {
    va_list args;
    va_start(args, format);
    BaseString out = formatV(format, args);
    va_end(args);
    return out;
}

} // namespace tessaly
