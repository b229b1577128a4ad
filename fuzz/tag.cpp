// Tag recognition: CPackage::ProcessKeyTag on a fuzzed line for a keyword of the table, compared
// with a small reference model written from the tag rules, and checked to leave the line as it
// found it. The first input byte picks the keyword (0 is the null keyword); with its bit 7 set
// the rest is taken as UTF-16 code units (so unpaired surrogates occur), else as UTF-8.
#include "FuzzSupport.h"

#include "packaging/CPackage.h"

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

// --- the characters of a tag line ---------------------------------------------------------

// The wide space class the tags are read with, as code points and ranges.
const struct {
    unsigned first, last;
} SpaceClass[] = {{0x09, 0x0D},     {0x20, 0x20},     {0x85, 0x85},
                  {0xA0, 0xA0},     {0x1680, 0x1680}, {0x2000, 0x200A},
                  {0x2028, 0x2029}, {0x205F, 0x205F}, {0x3000, 0x3000}};

enum Class { Open, Close, Blank, OtherSpace, End, Other, ClassCount };

Class classOf(WideChar c) {
    if (c == 0)
        return End;
    if (c == '<')
        return Open;
    if (c == '>')
        return Close;
    if (c == ' ' || c == '\t')
        return Blank; // white space that also splits the option list
    for (const auto& range : SpaceClass)
        if (c >= range.first && c <= range.last)
            return OtherSpace;
    return Other;
}

WideChar folded(WideChar c) {
    return c >= 'A' && c <= 'Z' ? static_cast<WideChar>(c - 'A' + 'a') : c;
}

// --- the head of the tag: "<", white space, the keyword, white space, the option list --------

enum State { Start, BeforeKeyword, AfterKeyword, BeforeOptions, InOptions, Done };

enum Action {
    Step,        // on to the next character
    Keyword,     // the keyword must stand here; on past it
    MarkOptions, // the option list starts here
    NoMatch,
    MatchBare,   // the tag matches, no options
    MatchOptions // the tag matches, its options end here
};

struct Move {
    Action action;
    State next;
};

// What each state does with each class of character.
// clang-format off
const Move Table[Done][ClassCount] = {
    //                 Open                       Close                  Blank                     OtherSpace                End                 Other
    /* Start */         {{Step, BeforeKeyword},    {NoMatch, Done},       {NoMatch, Done},          {NoMatch, Done},          {NoMatch, Done},    {NoMatch, Done}},
    /* BeforeKeyword */ {{Keyword, AfterKeyword},  {Keyword, AfterKeyword}, {Step, BeforeKeyword},  {Step, BeforeKeyword},    {NoMatch, Done},    {Keyword, AfterKeyword}},
    /* AfterKeyword */  {{NoMatch, Done},          {MatchBare, Done},     {Step, BeforeOptions},    {Step, BeforeOptions},    {MatchBare, Done},  {NoMatch, Done}},
    /* BeforeOptions */ {{MarkOptions, InOptions}, {MatchBare, Done},     {Step, BeforeOptions},    {Step, BeforeOptions},    {MatchBare, Done},  {MarkOptions, InOptions}},
    /* InOptions */     {{Step, InOptions},        {MatchOptions, Done},  {Step, InOptions},        {Step, InOptions},        {MatchBare, Done},  {Step, InOptions}},
};
// clang-format on

// --- the option list ----------------------------------------------------------------------

// The non-empty runs of text between the characters that split it.
std::vector<Text> pieces(const Text& text, bool (*splits)(WideChar)) {
    std::vector<Text> out(1);
    for (WideChar c : text) {
        if (!splits(c))
            out.back().push_back(c);
        else if (!out.back().empty())
            out.emplace_back();
    }
    if (out.back().empty())
        out.pop_back();
    return out;
}

bool isBlankChar(WideChar c) {
    return classOf(c) == Blank;
}
bool isEquals(WideChar c) {
    return c == '=';
}

bool sameFolded(const Text& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (folded(a[i]) != folded(static_cast<WideChar>(b[i])))
            return false;
    return i == a.size() && !b[i];
}

// The names an "os" option may give for this (POSIX) host: "posix" and the system's own name.
bool namesThisHost(const Text& name) {
    struct utsname host;
    if (sameFolded(name, "posix"))
        return true;
    return uname(&host) == 0 && host.sysname[0] && sameFolded(name, host.sysname);
}

// Each option is a name, or name=value. "os=NAME" for another host stops the tag matching; any
// other name counts when it has no value or the value "true".
bool readOptions(const Text& list, Text& options) {
    for (const Text& option : pieces(list, isBlankChar)) {
        const std::vector<Text> parts = pieces(option, isEquals);
        if (parts.empty())
            continue;
        const bool hasValue = parts.size() > 1;
        if (sameFolded(parts[0], "os")) {
            if (hasValue && !namesThisHost(parts[1]))
                return false;
        } else if (!hasValue || sameFolded(parts[1], "true")) {
            options += parts[0];
            options.push_back('|');
        }
    }
    return true;
}

// The reference reading: the table over the line up to its first NUL, then the option list.
bool referenceTag(const WideChar* line, const WideChar* keyword, Text& options) {
    options.clear();
    if (!keyword)
        return false;
    const Text key(keyword);
    State state = Start;
    size_t optionsBegin = 0;
    for (size_t i = 0;;) {
        const Move move = Table[state][classOf(line[i])];
        switch (move.action) {
        case Step:
            ++i;
            break;
        case Keyword:
            for (size_t k = 0; k < key.size(); ++k)
                if (line[i + k] == 0 || folded(line[i + k]) != folded(key[k]))
                    return false;
            i += key.size();
            break;
        case MarkOptions:
            optionsBegin = i;
            ++i;
            break;
        case NoMatch:
            return false;
        case MatchBare:
            return true;
        case MatchOptions:
            if (!readOptions(Text(line + optionsBegin, line + i), options)) {
                options.clear();
                return false;
            }
            return true;
        }
        state = move.next;
    }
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
