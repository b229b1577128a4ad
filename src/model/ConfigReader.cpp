// package.conf: the keyword table, record building and tag recognition.
#include "packaging/CPackage.h"

#include "host/Blanks.h"
#include "host/Frame.h"
#include "host/Path.h"
#include "host/kxFile.h"
#include "host/platform.h"
#include "model/Names.h"
#include "model/SettingRecords.h"
#include "tessaly/util.h"

#include <algorithm>

namespace tessaly {

namespace {
const WideChar* const ClassName = names::PackageClass;
const WideChar* const MacroPackage = TY_WIDE("$(package)");
const WideChar* const MacroRoot = TY_WIDE("$(orvroot)");

// Appends the text [from, to) to out with every macro replaced by text, left to right without
// overlaps (as replaceAll on the copied text would), in one pass and one allocation. Returns the
// number of replacements; dollarLeft tells whether a "$" of the text was kept.
size_t appendReplacing(BaseString& out, const WideChar* from, const WideChar* to,
                       const WideChar* macro, size_t macroLength, const BaseString& text,
                       bool& dollarLeft) {
    out.reserve(out.length() + static_cast<size_t>(to - from) + text.length());
    size_t count = 0;
    const WideChar* run = from;
    const WideChar* q = from;
    while (q < to) {
        if (*q != '$') {
            ++q;
            continue;
        }
        size_t k = 0;
        if (static_cast<size_t>(to - q) >= macroLength)
            while (k < macroLength && q[k] == macro[k])
                ++k;
        if (k < macroLength) {
            dollarLeft = true;
            ++q;
            continue;
        }
        out.append(run, static_cast<size_t>(q - run));
        out.append(text);
        q += macroLength;
        run = q;
        ++count;
    }
    out.append(run, static_cast<size_t>(to - run));
    return count;
}

// Asked of the package folder for every value with a macro: without an early exit over the known
// length, the loop runs vectorised.
bool hasDollar(const BaseString& text) {
    const WideChar* q = text.text();
    unsigned char any = 0;
    for (size_t i = 0, n = text.length(); i < n; ++i)
        any |= static_cast<unsigned char>(q[i] == '$');
    return any != 0;
}

bool isNameValue(uint32_t flags) {
    return (flags & (CPackage::FlagLineValue | CPackage::FlagNameValue)) == CPackage::FlagNameValue;
}

const size_t MacroLength = 10; // both macros
bool isMacro(const WideChar* q, const WideChar* end, const WideChar* macro) {
    if (static_cast<size_t>(end - q) < MacroLength)
        return false;
    for (size_t k = 0; k < MacroLength; ++k)
        if (q[k] != macro[k])
            return false;
    return true;
}

// The usual value with macros, [p, end): every "$" starts the same macro, whose text holds no
// "$" (so replacing one macro after the other gives what one pass gives). Built on the stack in
// one pass, cleaned as a path when clean is set, as CleanPath cleans it: "/" as "\", and unless
// it starts with two of them, each pair of "\" as one. False, and value untouched, for any other
// value or one too long for the buffer: the general road takes it.
bool fillOneMacro(BaseString& value, const WideChar* p, const WideChar* end, bool clean,
                  const BaseString& packageFolder, const BaseString& serverRoot) {
    const WideChar* first = p;
    while (first < end && *first != '$')
        ++first;
    const WideChar* macro;
    const BaseString* text;
    if (isMacro(first, end, MacroPackage) && !hasDollar(packageFolder)) {
        macro = MacroPackage;
        text = &packageFolder;
    } else if (isMacro(first, end, MacroRoot)) {
        macro = MacroRoot;
        text = &serverRoot;
    } else {
        return false;
    }
    WideChar out[512];
    const size_t room = sizeof out / sizeof out[0];
    const WideChar* const with = text->text();
    const size_t withLength = text->length();
    // The runs between the macros and the macros' text copied whole, then the whole cleaned in
    // loops without an early exit, which run vectorised.
    size_t w = 0;
    const WideChar* run = p;
    for (const WideChar* q = first; q < end;) {
        if (*q != '$') {
            ++q;
            continue;
        }
        const size_t n = static_cast<size_t>(q - run);
        if (!isMacro(q, end, macro) || room - w < n + withLength)
            return false;
        std::copy(run, q, out + w);
        std::copy(with, with + withLength, out + w + n);
        w += n + withLength;
        q += MacroLength;
        run = q;
    }
    const size_t tail = static_cast<size_t>(end - run);
    if (room - w < tail)
        return false;
    std::copy(run, end, out + w);
    w += tail;
    if (clean) {
        for (size_t i = 0; i < w; ++i)
            out[i] = out[i] == '/' ? WideChar('\\') : out[i];
        unsigned char pair = 0;
        for (size_t i = 1; i < w; ++i)
            pair |= static_cast<unsigned char>((out[i] == '\\') & (out[i - 1] == '\\'));
        if (pair && !(out[0] == '\\' && out[1] == '\\')) {
            size_t kept = 0;
            for (size_t r = 0; r < w; ++kept) {
                const bool twice = out[r] == '\\' && r + 1 < w && out[r + 1] == '\\';
                out[kept] = out[r];
                r += twice ? 2 : 1;
            }
            w = kept;
        }
    }
    value.assign(out, w);
    return true;
}

// The lengths of the keywords' texts, for the records whose name is the keyword.
struct KeywordLengths {
    size_t of[CPackage::KeywordCount];
    KeywordLengths() {
        for (unsigned k = 0; k < CPackage::KeywordCount; ++k)
            of[k] = CPackage::s_KeywordInfo[k].keyword
                        ? util::length(CPackage::s_KeywordInfo[k].keyword)
                        : 0;
    }
};
} // namespace

const CPackage::PackageKeywordInfo_Tag CPackage::s_KeywordInfo[CPackage::KeywordCount] = {
    {nullptr, 0x01},                  // KeywordNone
    {TY_WIDE("name"), 0x09},          // KeywordName
    {TY_WIDE("vendor"), 0x09},        // KeywordVendor
    {TY_WIDE("version"), 0x09},       // KeywordVersion
    {TY_WIDE("require"), 0x0A},       // KeywordRequire
    {TY_WIDE("xml"), 0x05},           // KeywordXml
    {TY_WIDE("perl"), 0x1A},          // KeywordPerl
    {TY_WIDE("java"), 0x1A},          // KeywordJava
    {TY_WIDE("vbscript"), 0x1A},      // KeywordVbscript
    {TY_WIDE("runprogram"), 0x1A},    // KeywordRunprogram
    {TY_WIDE("setenv"), 0x0A},        // KeywordSetenv
    {TY_WIDE("appendenv"), 0x0A},     // KeywordAppendenv
    {TY_WIDE("prependenv"), 0x0A},    // KeywordPrependenv
    {TY_WIDE("global"), 0x02},        // KeywordGlobal
    {TY_WIDE("data"), 0x05},          // KeywordData
    {TY_WIDE("web"), 0x06},           // KeywordWeb
    {TY_WIDE("helpdoc"), 0x06},       // KeywordHelpdoc
    {TY_WIDE("oninstall"), 0x02},     // KeywordOninstall
    {TY_WIDE("onuninstall"), 0x02},   // KeywordOnuninstall
    {TY_WIDE("tessalyscript"), 0x05}, // KeywordTessalyscript
};

namespace records {

void fill(CPackage::NameValue_Tag& record, const WideChar* p, CPackage::PackageKeyword keyword,
          const WideChar* options, const BaseString& packageFolder, const BaseString& serverRoot) {
    const CPackage::PackageKeywordInfo_Tag& info = CPackage::s_KeywordInfo[keyword];
    // Each field is cleared and appended to, not assigned a new string: its storage serves again.
    record.name.clear();
    if (isNameValue(info.flags)) {
        const WideChar* nameEnd = p;
        while (*nameEnd && !isWhiteSpace(*nameEnd))
            ++nameEnd;
        record.name.append(p, static_cast<size_t>(nameEnd - p));
        p = nameEnd;
        while (*p && isWhiteSpace(*p))
            ++p;
    } else if (info.keyword) {
        static const KeywordLengths lengths;
        record.name.append(info.keyword, lengths.of[keyword]);
    }
    record.value.clear();
    const WideChar* end = p;
    bool dollar = false;
    for (WideChar c; (c = *end) != 0 && c != '#'; ++end)
        if (c == '$')
            dollar = true;
    while (end > p && isTrimmedBlank(end[-1]))
        --end;
    if (!dollar) {
        record.value.append(p, static_cast<size_t>(end - p));
    } else if (!fillOneMacro(record.value, p, end, (info.flags & CPackage::FlagPathValue) != 0,
                             packageFolder, serverRoot)) {
        static const size_t packageLength = util::length(MacroPackage);
        static const size_t rootLength = util::length(MacroRoot);
        bool dollarLeft = false;
        size_t replaced = appendReplacing(record.value, p, end, MacroPackage, packageLength,
                                          packageFolder, dollarLeft);
        // Without a "$" in the value the second macro cannot occur.
        if (dollarLeft || (replaced > 0 && hasDollar(packageFolder))) {
            if (replaced == 0) {
                // The value is still the text itself: the same pass serves.
                bool ignored = false;
                record.value.clear();
                replaced = appendReplacing(record.value, p, end, MacroRoot, rootLength, serverRoot,
                                           ignored);
            } else {
                replaced += record.value.replaceAll(MacroRoot, serverRoot.text());
            }
        }
        if ((info.flags & CPackage::FlagPathValue) && replaced > 0)
            path::normalizeSeparators(record.value);
    }
    record.options.clear();
    if (options)
        record.options.append(options);
}

} // namespace records

void CPackage::LoadSettingLine(WideChar* line, PackageKeyword keyword, const WideChar* options,
                               Array<NameValue_Tag>& settings) const {
    frame(ClassName, TY_WIDE("LoadSettingLine"), [&] {
        if (const WideChar* start = records::settingStart(line))
            records::fill(settings.addNew(), start, keyword, options, m_fullPath, m_serverRoot);
    });
}

bool CPackage::ProcessKeyTag(WideChar* line, const WideChar* keyword, BaseString& options) {
    return frame(ClassName, TY_WIDE("ProcessKeyTag"), [&] {
        options = TY_WIDE("");
        if (!line || line[0] != '<' || !keyword)
            return false;
        const WideChar* p = line + 1;
        while (*p && isWhiteSpace(*p))
            ++p;
        if (!*p)
            return false;
        size_t n = util::length(keyword);
        if (util::strnicmpAscii(p, keyword, n) != 0)
            return false;
        p += n;
        // The reader drops the line end, so a bare "<web" ends right after the keyword.
        if (*p && *p != '>' && !isWhiteSpace(*p))
            return false;
        while (*p && isWhiteSpace(*p))
            ++p;
        if (!*p || *p == '>')
            return true;
        const WideChar* close = p;
        while (*close && *close != '>')
            ++close;
        if (!*close)
            return true;
        Array<BaseString> pieces;
        util::singleStringToMultipleStrings(BaseString(p, static_cast<size_t>(close - p)),
                                            TY_WIDE(" \t"), pieces, true);
        bool matches = true;
        Array<BaseString> parts;
        for (size_t i = 0; i < pieces.getSize() && matches; ++i) {
            util::singleStringToMultipleStrings(pieces[i], TY_WIDE("="), parts, true);
            if (parts.getSize() == 0)
                continue;
            if (util::strcmpAdvanced(parts[0].text(), TY_WIDE("os"), 1) == 0) {
                if (parts.getSize() > 1 && !platform::isHostSystemName(parts[1].text()))
                    matches = false;
                continue;
            }
            if (parts.getSize() == 1 ||
                util::strcmpAdvanced(parts[1].text(), TY_WIDE("true"), 1) == 0) {
                options.append(parts[0]);
                options.append(WideChar('|'));
            }
        }
        if (!matches)
            options = TY_WIDE("");
        return matches;
    });
}

} // namespace tessaly
