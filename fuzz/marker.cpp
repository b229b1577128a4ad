// The marker reader: GetPackageInstallationTime on a marker holding the input. The first byte
// chooses the layout: 0 only .active, 1 only .embedded, 2 both (.active holds the input and
// wins), 3 .active is a folder and .embedded holds the input, 4 no marker at all. The time must
// equal that of a reference model written from the reading rules (lines in pieces of 99 bytes,
// the first line whose first four characters fold to "date", blanks, then a decimal number).
#include "FuzzSupport.h"

#include "packaging/CPackage.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace tessaly;

namespace {

const size_t Piece = 99; // a narrow buffer of 100 characters

bool startsWithDate(const char* s) {
    const char* key = "date";
    for (int i = 0; i < 4; ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != key[i])
            return false;
    }
    return true;
}

// The number after the key; exact is false when it has too many digits to be compared on
// every host (long is 32 bits on one and 64 on the other).
long dateNumber(const char* s, bool& exact) {
    const char* p = s + 4;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
        ++p;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    long value = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p, ++digits)
        if (digits < 9)
            value = value * 10 + (*p - '0');
    exact = digits <= 9;
    return negative ? -value : value;
}

long referenceTime(std::string data, bool& exact) {
    exact = true;
    if (data.compare(0, 3, "\xEF\xBB\xBF") == 0)
        data.erase(0, 3);
    size_t pos = 0, n = data.size();
    while (pos < n) {
        size_t i = pos;
        while (i < n && data[i] != '\n' && data[i] != '\r')
            ++i;
        if (i < n)
            i += (data[i] == '\r' && i + 1 < n && data[i + 1] == '\n') ? 2 : 1;
        std::string piece = data.substr(pos, std::min(Piece, i - pos));
        pos += piece.size();
        const char* line = piece.c_str(); // up to its first NUL, as the C string it is
        if (startsWithDate(line))
            return dateNumber(line, exact);
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    fuzz::Root& root = fuzz::Root::instance();
    fuzz::quietWarnings();
    unsigned layout = data[0] % 5;
    std::string content(reinterpret_cast<const char*>(data + 1), size - 1);

    const std::string folder = "apps/fuzz/marker";
    root.remove(folder);
    root.write(folder + "/package.conf", "name marker\n");
    switch (layout) {
    case 0:
        root.write(folder + "/.active", content);
        break;
    case 1:
        root.write(folder + "/.embedded", content);
        break;
    case 2:
        root.write(folder + "/.active", content);
        root.write(folder + "/.embedded", "date\t7\n");
        break;
    case 3:
        root.write(folder + "/.active/inside", "date 9\n");
        root.write(folder + "/.embedded", content);
        break;
    default:
        break;
    }

    bool exact = true;
    // A UTF-16 marker is turned into UTF-8 by the file layer; the model reads only byte text.
    bool modelled = !(content.size() >= 2 && ((static_cast<unsigned char>(content[0]) == 0xFF &&
                                               static_cast<unsigned char>(content[1]) == 0xFE) ||
                                              (static_cast<unsigned char>(content[0]) == 0xFE &&
                                               static_cast<unsigned char>(content[1]) == 0xFF)));
    long expected = layout == 4 ? 0 : referenceTime(content, exact);

    CPackage package(TY_WIDE("fuzz/marker"));
    long time = 0;
    try {
        time = package.GetPackageInstallationTime();
    } catch (const Exception& e) {
        fuzz::fail("GetPackageInstallationTime threw",
                   e.getErrorMessageBlock(TY_WIDE("; ")).toUtf8());
    }
    if (modelled && exact)
        FUZZ_CHECK(time == expected,
                   "got " + std::to_string(time) + " expected " + std::to_string(expected));
    return 0;
}
