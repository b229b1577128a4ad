// Tag recognition: CPackage::ProcessKeyTag on a fuzzed line for a keyword of the table, compared
// with a small reference model written from the tag rules, and checked to leave the line as it
// found it. The first input byte picks the keyword (0 is the null keyword); with its bit 7 set
// the rest is taken as UTF-16 code units (so unpaired surrogates occur), else as UTF-8.
#include "FuzzSupport.h"

#include "packaging/CPackage.h"
#include "tessaly/util.h"

#include <sys/utsname.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace tessaly;

namespace {

class TagPackage : public CPackage {
public:
    using CPackage::ProcessKeyTag;
};

typedef std::basic_string<WideChar> Text;

bool equalFolded(const WideChar* a, const WideChar* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (!a[i] || !b[i])
            return a[i] == b[i];
        if (util::foldAscii(a[i]) != util::foldAscii(b[i]))
            return false;
    }
    return true;
}

bool equalsFolded(const Text& a, const char* b) {
    Text w;
    for (const char* p = b; *p; ++p)
        w.push_back(static_cast<WideChar>(*p));
    return a.size() == w.size() && equalFolded(a.c_str(), w.c_str(), a.size());
}

std::vector<Text> split(const Text& text, const char* delimiters) {
    std::vector<Text> parts;
    Text current;
    for (WideChar c : text) {
        bool cut = false;
        for (const char* d = delimiters; *d; ++d)
            cut = cut || c == static_cast<WideChar>(*d);
        if (cut) {
            if (!current.empty())
                parts.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty())
        parts.push_back(current);
    return parts;
}

// The names an "os" option may give for this (POSIX) host: "posix" and the system's own name.
bool isHostName(const Text& name) {
    struct utsname host;
    return equalsFolded(name, "posix") ||
           (uname(&host) == 0 && host.sysname[0] && equalsFolded(name, host.sysname));
}

// The tag rules, step by step, on the line up to its first NUL.
bool referenceTag(const WideChar* line, const WideChar* keyword, Text& options) {
    options.clear();
    if (line[0] != '<' || !keyword)
        return false;
    const WideChar* p = line + 1;
    while (*p && util::isSpace(*p))
        ++p;
    if (!*p)
        return false;
    size_t n = util::length(keyword);
    if (!equalFolded(p, keyword, n))
        return false;
    p += n;
    // A bare tag ("<web" with the line end dropped) opens its block too.
    if (*p && *p != '>' && !util::isSpace(*p))
        return false;
    while (*p && util::isSpace(*p))
        ++p;
    if (!*p || *p == '>')
        return true;
    const WideChar* close = p;
    while (*close && *close != '>')
        ++close;
    if (!*close)
        return true;
    for (const Text& piece : split(Text(p, close), " \t")) {
        std::vector<Text> parts = split(piece, "=");
        if (parts.empty())
            continue;
        if (equalsFolded(parts[0], "os")) {
            if (parts.size() > 1 && !isHostName(parts[1])) {
                options.clear();
                return false;
            }
            continue;
        }
        if (parts.size() == 1 || equalsFolded(parts[1], "true")) {
            options += parts[0];
            options.push_back('|');
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    unsigned pick = data[0] % CPackage::KeywordCount;
    const WideChar* keyword = CPackage::s_KeywordInfo[pick].keyword;
    Text line;
    if (data[0] & 0x80) {
        for (size_t i = 1; i + 1 < size; i += 2)
            line.push_back(static_cast<WideChar>(data[i] | (data[i + 1] << 8)));
    } else {
        line = BaseString::fromUtf8(std::string(reinterpret_cast<const char*>(data + 1), size - 1))
                   .str();
    }
    std::vector<WideChar> buffer(line.begin(), line.end());
    buffer.push_back(0);
    const std::vector<WideChar> before = buffer;

    BaseString options(TY_WIDE("stale"));
    bool matched = false;
    try {
        matched = TagPackage::ProcessKeyTag(buffer.data(), keyword, options);
    } catch (const Exception& e) {
        fuzz::fail("ProcessKeyTag threw", e.getErrorMessageBlock(TY_WIDE("; ")).toUtf8());
    }
    FUZZ_CHECK(buffer == before, "the line was not restored");

    Text expected;
    bool expectedMatch = referenceTag(before.data(), keyword, expected);
    std::string detail = "keyword " + std::to_string(pick) + " options '" + options.toUtf8() +
                         "' expected '" + BaseString(expected).toUtf8() + "'";
    FUZZ_CHECK(matched == expectedMatch, detail);
    FUZZ_CHECK(options.str() == expected, detail);
    FUZZ_CHECK(matched || options.isEmpty(), detail);
    return 0;
}
