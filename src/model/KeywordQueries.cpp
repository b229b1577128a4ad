// Keyword queries: validity, the settings cache, reading package.conf and the settings of
// required packages.
#include "packaging/CPackage.h"

#include "host/Blanks.h"
#include "host/Frame.h"
#include "host/Utf.h"
#include "host/kxFile.h"
#include "model/EmptiedOnThrow.h"
#include "model/Names.h"
#include "model/PackageId.h"
#include "model/ProcessState.h"
#include "model/RequireDepth.h"
#include "tessaly/util.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace tessaly {

namespace {

const WideChar* const ClassName = names::PackageClass;
const WideChar* const ConfigFile = names::ConfigFile;
const WideChar* const ConfigOpenFailed =
    TY_WIDE("Failed to open configuration file for package %ls at path %ls");
const size_t LineBuffer = 512;

bool hasFlag(CPackage::PackageKeyword keyword, uint32_t flag) {
    return (CPackage::s_KeywordInfo[keyword].flags & flag) != 0;
}

bool isCyclic(const BaseString& id) {
    ProcessState& state = processState();
    Guard hold(state.settingsLock);
    return state.cyclicPackages.count(id.str()) != 0;
}

inline WideChar foldLetter(WideChar c) {
    return (c >= 'A' && c <= 'Z') ? WideChar(c + ('a' - 'A')) : c;
}

// Whether a tag line can open a block of the keyword: its first letter after "<" and any blanks
// must be the keyword's. Most tags of a file name other keywords, and the full test is costly.
bool mayNameKeyword(const WideChar* line, const WideChar* keyword) {
    if (!keyword)
        return false;
    const WideChar* p = line + 1;
    while (*p && isWhiteSpace(*p))
        ++p;
    return foldLetter(*p) == foldLetter(keyword[0]);
}

// The keyword in any case of A to Z, then a blank. The line's NUL differs from every letter.
bool startsWithKeyword(const WideChar* line, const WideChar* keyword, size_t length) {
    if (!keyword || length == 0)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (foldLetter(line[i]) != foldLetter(keyword[i]))
            return false;
    return isWhiteSpace(line[length]);
}

// The ASCII white space, for bytes.
inline bool isBlankByte(unsigned char c) {
    return c < 0x80 && isWhiteSpace(static_cast<WideChar>(c));
}

inline unsigned char foldByte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

} // namespace

// The dependency walk of one query. Its chain holds the packages whose dependency settings are
// being gathered, outermost first; each link lives on the stack of the query that entered its
// package. A require line that leads back into the chain is cut, and every package from the
// cut's target up the chain is marked as lying on a cycle: their results depend on where the
// walk entered the cycle, so they are neither cached nor taken from the cache. A chain deeper
// than RequireDepthLimit is cut too, and the packages on it at that moment keep their results
// out of the cache. Every query that starts from outside the walk (a warning sink's, another
// thread's) has a walk of its own.
struct CPackage::SettingsWalk {
    struct Link {
        Link(SettingsWalk& walk, const BaseString& id) : walk(walk), id(id), outer(walk.innermost) {
            walk.innermost = this;
            ++walk.depth;
        }
        ~Link() {
            walk.innermost = outer;
            --walk.depth;
        }
        Link(const Link&) = delete;
        Link& operator=(const Link&) = delete;

        SettingsWalk& walk;
        const BaseString& id;
        Link* const outer;
        bool truncated = false;
    };

    Link* innermost = nullptr;
    uint32_t depth = 0; // links on the chain
    bool limitWarned = false;

    Link* find(const BaseString& id) const {
        for (Link* link = innermost; link; link = link->outer)
            if (link->id == id)
                return link;
        return nullptr;
    }

    // Marks every package from the innermost link out to target.
    void markCycle(const Link* target) const {
        ProcessState& state = processState();
        Guard hold(state.settingsLock);
        for (const Link* link = innermost; link; link = link->outer) {
            state.cyclicPackages.insert(link->id.str());
            if (link == target)
                break;
        }
    }

    const BaseString& outermostId() const {
        const Link* link = innermost;
        while (link->outer)
            link = link->outer;
        return link->id;
    }

    struct Scan;

    static void query(const CPackage& package, PackageKeyword keyword, PackageKeyword nestedKeyword,
                      Array<NameValue_Tag>& settings, bool requireInstalled, SettingsWalk& walk);
    static void evaluate(const CPackage& package, PackageKeyword keyword,
                         PackageKeyword nestedKeyword, Array<NameValue_Tag>& settings,
                         bool requireInstalled, SettingsWalk& walk);
    static void appendDependencies(const CPackage& package, PackageKeyword keyword,
                                   PackageKeyword nestedKeyword, Array<NameValue_Tag>& settings,
                                   bool requireInstalled, SettingsWalk& walk);
};

// The lines of package.conf for one query, and the block each is in. The reader's lines come as
// UTF-8 bytes; a line is taken as the caller's buffer of LineBuffer units would take it: in
// pieces of LineBuffer - 1 units, each piece a line of its own, its line end dropped, ending at
// its first NUL. Most lines are settled from their first bytes (blank, comment, another keyword,
// a line of a block that is not wanted) and are never widened.
struct CPackage::SettingsWalk::Scan {
    Scan(const CPackage& package, PackageKeyword keyword, PackageKeyword nestedKeyword,
         Array<NameValue_Tag>& settings)
        : package(package), keyword(keyword), nestedKeyword(nestedKeyword), settings(settings),
          keywordText(CPackage::s_KeywordInfo[keyword].keyword),
          nestedText(CPackage::s_KeywordInfo[nestedKeyword].keyword),
          keywordLength(util::length(keywordText)), plain(nestedKeyword == KeywordNone) {}

    // What ReadLines gives: the lines ReadLine would give one by one, each ending at its first CR
    // or LF (a CR and the LF after it together), or one piece of a long line.
    void lines(const char* text, size_t length) {
        const char* const end = text + length;
        const char* cr = nullptr;
        for (const char* p = text; p < end;) {
            const size_t n = kxFile::LineLength(p, static_cast<size_t>(end - p), cr);
            line(p, n);
            p += n;
        }
    }

    // One line (or piece of a longer one) as the reader gives it, its line end kept.
    void line(const char* text, size_t length) {
        if (length < LineBuffer) {
            // One piece: a unit takes at least a byte.
            const Verdict verdict = judge(text, length);
            if (verdict == Settled)
                return;
            if (!utf::widenAscii(buffer, text, length)) {
                wide.clear();
                utf::decodeUtf8(text, length, wide);
                length = wide.size();
                std::copy(wide.begin(), wide.end(), buffer);
            }
            buffer[length] = 0;
            if (verdict == Widen) {
                widened(length);
                return;
            }
            // Everything before recordAt is ASCII: there units and bytes are the same.
            while (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r'))
                buffer[--length] = 0;
            package.LoadSettingLine(buffer + recordAt, recordKeyword, recordOptions, settings);
            return;
        }
        wide.clear();
        utf::decodeUtf8(text, length, wide);
        for (size_t at = 0; at < wide.size();) {
            size_t n = std::min(LineBuffer - 1, wide.size() - at);
            std::copy(wide.begin() + at, wide.begin() + at + n, buffer);
            buffer[n] = 0;
            at += n;
            widened(n);
        }
    }

private:
    enum Verdict {
        Settled, // no record and no tag's options come of the line
        Record,  // a record from recordAt on, of recordKeyword with recordOptions
        Widen    // the widened line decides
    };

    static const WideChar* optionsOf(const BaseString& options) {
        return options.isEmpty() ? nullptr : options.text();
    }

    // What the bytes of a line of one piece tell when every byte that decides is ASCII, whose
    // bytes are its units. Widen leaves everything as it was.
    Verdict judge(const char* text, size_t length) {
        const unsigned char* const begin = reinterpret_cast<const unsigned char*>(text);
        const unsigned char* const end = begin + length;
        // The widened line ends at its end and at its first NUL alike. Its line end is dropped
        // there, but kept here, where CR and LF can only be the line end. They are blanks, so
        // they are skipped as blanks are, and never taken for the blank after a keyword.
        auto at = [end](const unsigned char* q) -> unsigned char { return q < end ? *q : 0; };
        const unsigned char* p = begin;
        while (p < end && isBlankByte(*p))
            ++p;
        const unsigned char c = at(p);
        if (c == 0 || c == '#')
            return Settled;
        if (c >= 0x80)
            return Widen; // a blank or a letter beyond ASCII
        if (!inBlock) {
            if (plain && keywordLength > 0 && foldByte(c) == foldLetter(keywordText[0])) {
                size_t i = 1;
                while (i < keywordLength && foldByte(at(p + i)) == foldLetter(keywordText[i]))
                    ++i;
                // A byte beyond ASCII widens to a unit beyond ASCII: never a keyword letter, but
                // after the keyword it may be a blank.
                if (i == keywordLength) {
                    const unsigned char next = at(p + i);
                    if (next >= 0x80)
                        return Widen;
                    if (isBlankByte(next) && next != '\r' && next != '\n')
                        return record(static_cast<size_t>(p - begin) + i, keyword, nullptr);
                }
            }
            if (c == '<' && at(p + 1) != '/') {
                const unsigned char* q = p + 1;
                while (q < end && isBlankByte(*q))
                    ++q;
                const unsigned char first = at(q);
                if (first >= 0x80 || (keywordText && foldByte(first) == foldLetter(keywordText[0])))
                    return Widen; // the tag may name the keyword
                inBlock = true;
                blockMatched = false;
            }
            return Settled;
        }
        if (c == '<') {
            if (at(p + 1) == '/') {
                close();
                return Settled;
            }
            if (!plain)
                return Widen; // the nested tag's options
            inNested = true;
            nestedMatched = false;
            return Settled;
        }
        if (!blockMatched)
            return Settled;
        if (!inNested)
            return plain ? record(static_cast<size_t>(p - begin), keyword, optionsOf(blockOptions))
                         : Settled;
        return nestedMatched
                   ? record(static_cast<size_t>(p - begin), nestedKeyword, optionsOf(nestedOptions))
                   : Settled;
    }

    Verdict record(size_t from, PackageKeyword form, const WideChar* options) {
        recordAt = from;
        recordKeyword = form;
        recordOptions = options;
        return Record;
    }

    // A piece of a line in buffer, count units before its NUL.
    void widened(size_t count) {
        // Line ends are no part of a line.
        size_t length = count;
        while (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r'))
            buffer[--length] = 0;
        WideChar* line = buffer;
        while (*line && isWhiteSpace(*line))
            ++line;
        if (!*line || *line == '#')
            return;
        if (!inBlock) {
            if (plain && startsWithKeyword(line, keywordText, keywordLength)) {
                package.LoadSettingLine(line + keywordLength, keyword, nullptr, settings);
            } else if (line[0] == '<' && line[1] != '/') {
                inBlock = true;
                blockMatched = mayNameKeyword(line, keywordText) &&
                               CPackage::ProcessKeyTag(line, keywordText, blockOptions);
            }
            return;
        }
        if (line[0] == '<') {
            if (line[1] == '/') {
                close();
            } else {
                inNested = true;
                nestedMatched = !plain && CPackage::ProcessKeyTag(line, nestedText, nestedOptions);
            }
            return;
        }
        if (!blockMatched)
            return;
        if (!inNested) {
            if (plain)
                package.LoadSettingLine(line, keyword, optionsOf(blockOptions), settings);
        } else if (nestedMatched) {
            package.LoadSettingLine(line, nestedKeyword, optionsOf(nestedOptions), settings);
        }
    }

    // A closing line ends the innermost level.
    void close() {
        if (inNested) {
            inNested = nestedMatched = false;
            nestedOptions.clear();
        } else {
            inBlock = blockMatched = false;
            blockOptions.clear();
        }
    }

    const CPackage& package;
    const PackageKeyword keyword, nestedKeyword;
    Array<NameValue_Tag>& settings;
    const WideChar* const keywordText;
    const WideChar* const nestedText;
    const size_t keywordLength;
    const bool plain;
    bool inBlock = false, blockMatched = false, inNested = false, nestedMatched = false;
    BaseString blockOptions, nestedOptions;
    size_t recordAt = 0; // what judge found
    PackageKeyword recordKeyword = KeywordNone;
    const WideChar* recordOptions = nullptr;
    WideChar buffer[LineBuffer];
    std::basic_string<WideChar> wide; // a line beyond ASCII or longer than the buffer
};

void CPackage::SettingsWalk::query(const CPackage& package, PackageKeyword keyword,
                                   PackageKeyword nestedKeyword, Array<NameValue_Tag>& settings,
                                   bool requireInstalled, SettingsWalk& walk) {
    frame(ClassName, TY_WIDE("GetNestedKeywordSettings"), [&] {
        if (static_cast<unsigned>(keyword) >= KeywordCount ||
            static_cast<unsigned>(nestedKeyword) >= KeywordCount)
            throw Exception(TY_WIDE("Invalid keyword %d"), static_cast<int>(keyword));
        if (requireInstalled && !package.IsActivated() && !package.IsEmbedded()) {
            Exception::warn(TY_WIDE("Get setting %d for inactive package: %ls"),
                            static_cast<int>(keyword), package.m_packageId.text());
            if (keyword == KeywordXml)
                requireInstalled = false;
        }
        const bool dependencies = hasFlag(keyword, FlagDependencies);
        if (!hasFlag(keyword, FlagCached)) {
            if (!dependencies) {
                evaluate(package, keyword, nestedKeyword, settings, requireInstalled, walk);
            } else {
                Link link(walk, package.m_packageId);
                evaluate(package, keyword, nestedKeyword, settings, requireInstalled, walk);
            }
            return;
        }
        // The access object is the query's own, so queries of one package on several threads
        // share nothing but the locked table.
        SettingsCache cache;
        // Packages on a require cycle are never stored, so a hit also means the package is not
        // on one. The caller's array must stay as it was until a hit is certain: an empty one
        // takes the copy straight away (one lock, one hash, one copy); one that holds records
        // is overwritten only after the entry was found, so that its storage serves the copy.
        if (settings.isEmpty()) {
            if (cache.GetSettings(&package, keyword, nestedKeyword, settings)) {
                if (requireInstalled) {
                    EmptiedOnThrow guard(settings);
                    package.IsValid(true); // for its side effects only: paths, validated flag
                    guard.dismiss();
                }
                return;
            }
        } else if (cache.Exists(&package, keyword, nestedKeyword)) {
            if (requireInstalled)
                package.IsValid(true); // for its side effects only: paths, validated flag
            cache.GetSettings(&package, keyword, nestedKeyword, settings);
            return;
        }
        Array<NameValue_Tag> result;
        if (!dependencies) {
            evaluate(package, keyword, nestedKeyword, result, requireInstalled, walk);
        } else {
            Link link(walk, package.m_packageId);
            evaluate(package, keyword, nestedKeyword, result, requireInstalled, walk);
            if (link.truncated || isCyclic(package.m_packageId)) {
                settings = std::move(result);
                return;
            }
        }
        cache.Populate(&package, keyword, nestedKeyword, result);
        settings = std::move(result);
    });
}

void CPackage::SettingsWalk::evaluate(const CPackage& package, PackageKeyword keyword,
                                      PackageKeyword nestedKeyword, Array<NameValue_Tag>& settings,
                                      bool requireInstalled, SettingsWalk& walk) {
    frame(ClassName, TY_WIDE("GetNestedKeywordSettingsInternal"), [&] {
        settings.clear();
        ValidityState state = package.IsValid(requireInstalled);
        if (state != PackageValid) {
            BaseString text;
            package.GetErrorTextForState(state, text);
            if (requireInstalled)
                throw Exception(TY_WIDE("%ls"), text.text());
            Exception::warn(TY_WIDE("%ls"), text.text());
        } else {
            BaseString path = BaseString(package.GetFullPath()) + PATHSEP + ConfigFile;
            // Open refuses what CanOpen would (missing, not a regular file, unreadable), with the
            // same message, and tests it once.
            kxFile file;
            if (!file.Open(path, kxFile::ModeRead, kxFile::EncodingText, true))
                throw Exception(ConfigOpenFailed, package.m_packageId.text(), path.text());

            Scan scan(package, keyword, nestedKeyword, settings);
            const char* text = nullptr;
            size_t length = 0;
            while (file.ReadLines(text, length))
                scan.lines(text, length);
            file.Close();
        }
        if (hasFlag(keyword, FlagDependencies))
            appendDependencies(package, keyword, nestedKeyword, settings, requireInstalled, walk);
    });
}

void CPackage::SettingsWalk::appendDependencies(const CPackage& package, PackageKeyword keyword,
                                                PackageKeyword nestedKeyword,
                                                Array<NameValue_Tag>& settings,
                                                bool requireInstalled, SettingsWalk& walk) {
    frame(ClassName, TY_WIDE("AppendDependencySettings"), [&] {
        if (!hasFlag(keyword, FlagDependencies))
            return;
        Array<NameValue_Tag> requirements;
        package.GetKeywordSettings(KeywordRequire, requirements, requireInstalled);
        if (requirements.isEmpty())
            return;
        // The chain holds this package and the ones above it: its requirements lie one deeper.
        if (walk.depth > RequireDepthLimit) {
            for (Link* link = walk.innermost; link; link = link->outer)
                link->truncated = true;
            if (!walk.limitWarned) {
                walk.limitWarned = true;
                Exception::warn(TY_WIDE("Requirements of %ls nest deeper than %u levels: the "
                                        "settings of the packages that %ls requires are not added"),
                                walk.outermostId().text(), static_cast<unsigned>(RequireDepthLimit),
                                package.m_packageId.text());
            }
            return;
        }
        Array<NameValue_Tag> result;
        for (const NameValue_Tag& require : requirements) {
            if (!isConfinedPackageId(require.name.text())) {
                Exception::warn(names::UnconfinedRequirement, package.m_packageId.text(),
                                require.name.text());
                continue;
            }
            Link* onChain = walk.find(require.name);
            if (onChain) {
                Exception::warn(
                    TY_WIDE("Cyclic requirement: %ls requires %ls, whose settings are already "
                            "being read; they are not added again"),
                    package.m_packageId.text(), require.name.text());
                walk.markCycle(onChain);
                continue;
            }
            CPackage required(require.name.text());
            result.clear();
            query(required, keyword, nestedKeyword, result, requireInstalled, walk);
            for (NameValue_Tag& record : result)
                settings.add(std::move(record));
        }
    });
}

void CPackage::GetKeywordSettings(PackageKeyword keyword, Array<NameValue_Tag>& settings,
                                  bool requireInstalled) const {
    frame(ClassName, TY_WIDE("GetKeywordSettings"), [&] {
        SettingsWalk walk;
        SettingsWalk::query(*this, keyword, KeywordNone, settings, requireInstalled, walk);
    });
}

void CPackage::GetNestedKeywordSettings(PackageKeyword keyword, PackageKeyword nestedKeyword,
                                        Array<NameValue_Tag>& settings,
                                        bool requireInstalled) const {
    SettingsWalk walk;
    SettingsWalk::query(*this, keyword, nestedKeyword, settings, requireInstalled, walk);
}

void CPackage::GetNestedKeywordSettingsInternal(PackageKeyword keyword,
                                                PackageKeyword nestedKeyword,
                                                Array<NameValue_Tag>& settings,
                                                bool requireInstalled) const {
    SettingsWalk walk;
    SettingsWalk::Link self(walk, m_packageId);
    SettingsWalk::evaluate(*this, keyword, nestedKeyword, settings, requireInstalled, walk);
}

void CPackage::AppendDependencySettings(PackageKeyword keyword, PackageKeyword nestedKeyword,
                                        Array<NameValue_Tag>& settings,
                                        bool requireInstalled) const {
    SettingsWalk walk;
    SettingsWalk::Link self(walk, m_packageId);
    SettingsWalk::appendDependencies(*this, keyword, nestedKeyword, settings, requireInstalled,
                                     walk);
}

} // namespace tessaly
