// Keyword queries: validity, the settings cache, reading package.conf and the settings of
// required packages.
#include "packaging/CPackage.h"

#include "host/Blanks.h"
#include "host/Frame.h"
#include "host/Utf.h"
#include "host/kxFile.h"
#include "model/CachedNames.h"
#include "model/ConfigLines.h"
#include "model/EmptiedOnThrow.h"
#include "model/MergedPaths.h"
#include "model/Names.h"
#include "model/PackageId.h"
#include "model/ProcessState.h"
#include "model/RequireDepth.h"
#include "model/SettingRecords.h"
#include "model/ValidityByOpen.h"
#include "tessaly/util.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tessaly {

namespace {

const WideChar* const ClassName = names::PackageClass;
const WideChar* const ConfigOpenFailed =
    TY_WIDE("Failed to open configuration file for package %ls at path %ls");
const size_t LineBuffer = 512; // a line shorter than this in bytes is settled in place
const size_t LineLimit = ConfigLineLimit;

bool hasFlag(CPackage::PackageKeyword keyword, uint32_t flag) {
    return (CPackage::s_KeywordInfo[keyword].flags & flag) != 0;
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

// The blanks that can stand within a line of one piece: all but its line end.
inline bool isInnerBlank(unsigned char c) {
    return c == ' ' || c == '\t' || c == 0x0B || c == 0x0C;
}

inline unsigned char foldByte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

} // namespace

// The dependency settings of one query: the records of the packages the asked package requires,
// directly or through others, depth-first in the order of the require lines, a package reached
// twice added twice. Without recursion and with every package read once per query:
//  1. the graph is built from the asked package on, each package's own records and require
//     lines read once (a package whose full answer is cached stands as a leaf with that answer);
//     Tarjan's walk marks the packages on a cycle at the same time;
//  2. each package off a cycle learns whether anything below it has records at all, so that a
//     subgraph without records is skipped whatever the number of paths through it;
//  3. the records are laid out along the paths, at most DependencyRecordLimit in all. A require
//     line that leads back into the path being laid out is cut there; results on a cycle depend
//     on where the walk entered it, so they are never cached;
//  4. every package off a cycle whose answer the walk settled (its records and, right after them,
//     all that its requirements gave) has that answer cached, as a query of its own would have,
//     so that a later query stops there. A package off a cycle has the same answer wherever the
//     walk met it: nothing below it leads back above it. The copies stay within a budget that
//     grows with the packages read, so a long chain does not copy its tail once per link.
// Every query that starts from outside the walk (a warning sink's, another thread's) has a walk
// of its own.
struct CPackage::SettingsWalk {
    static const uint32_t None = UINT32_MAX;

    struct Node {
        explicit Node(const WideChar* id) : package(id) {}
        CPackage package;
        Array<NameValue_Tag> records; // its own, or its whole cached answer
        std::vector<uint32_t>
        requires;
        bool leaf = false; // records hold the whole answer
        // Tarjan's walk
        uint32_t index = None, low = 0;
        size_t stackAt = 0; // where it stands on the component stack
        bool onStack = false, cyclic = false;
        bool hasOutput = false; // off a cycle: records here or below
        bool onPath = false;    // while its records are laid out
        bool settled = false;   // its answer is known: [answerAt, answerEnd) of the output
        size_t answerAt = 0, answerEnd = 0;
    };

    SettingsWalk(const CPackage& root, PackageKeyword keyword, PackageKeyword nestedKeyword,
                 bool requireInstalled)
        : root(root), keyword(keyword), nestedKeyword(nestedKeyword),
          requireInstalled(requireInstalled) {}

    const CPackage& root;
    const PackageKeyword keyword, nestedKeyword;
    const bool requireInstalled;
    std::vector<std::unique_ptr<Node>> nodes; // 0 is the asked package
    std::unordered_map<std::basic_string<WideChar>, uint32_t> byId;
    bool rootCyclic = false;
    bool cut = false; // the answer was cut at a limit

    struct Scan;

    static void query(const CPackage& package, PackageKeyword keyword, PackageKeyword nestedKeyword,
                      Array<NameValue_Tag>& settings, bool requireInstalled, bool* cacheable);
    static void readOwn(const CPackage& package, PackageKeyword keyword,
                        PackageKeyword nestedKeyword, Array<NameValue_Tag>& settings,
                        bool requireInstalled);
    static void evaluate(const CPackage& package, PackageKeyword keyword,
                         PackageKeyword nestedKeyword, Array<NameValue_Tag>& settings,
                         bool requireInstalled, bool* cacheable);
    static void appendDependencies(const CPackage& package, PackageKeyword keyword,
                                   PackageKeyword nestedKeyword, Array<NameValue_Tag>& settings,
                                   bool requireInstalled, bool* cacheable);

private:
    uint32_t nodeFor(const BaseString& id);
    void load(Node& node);
    void buildGraph();
    void markOutput();
    void layOut(Array<NameValue_Tag>& settings);
    void cacheAnswers(const Array<NameValue_Tag>& settings);
    void warnCut(const WideChar* why);

public:
    void run(Array<NameValue_Tag>& settings) {
        buildGraph();
        markOutput();
        layOut(settings);
        cacheAnswers(settings);
    }
};

// The caller's records written over one by one, so that their texts keep their storage; what is
// left of the earlier answer goes at the end, and all that was not written when the query throws
// (the array then holds the records read before the failure, as when it was emptied first).
namespace {
class WrittenOver {
public:
    explicit WrittenOver(Array<CPackage::NameValue_Tag>& settings) : m_settings(settings) {}
    ~WrittenOver() { m_settings.setSize(m_used); } // only ever shortens: nothing to throw
    WrittenOver(const WrittenOver&) = delete;
    WrittenOver& operator=(const WrittenOver&) = delete;
    // The record to write next; it counts once commit() says it is whole.
    CPackage::NameValue_Tag& slot() {
        return m_used < m_settings.getSize() ? m_settings[m_used] : m_settings.addNew();
    }
    void commit() { ++m_used; }

private:
    Array<CPackage::NameValue_Tag>& m_settings;
    size_t m_used = 0;
};
} // namespace

// Up to N objects made in place one after another and ended in the opposite order: an array of
// optional ones would be cleared whole first, and a scan holds a line buffer.
template <class T, size_t N> class InPlace {
public:
    InPlace() = default;
    InPlace(const InPlace&) = delete;
    InPlace& operator=(const InPlace&) = delete;
    ~InPlace() {
        while (m_count > 0)
            m_made[--m_count]->~T();
    }
    template <class... Args> T& emplace(Args&&... args) {
        T* made = new (m_room[m_count]) T(std::forward<Args>(args)...);
        m_made[m_count++] = made;
        return *made;
    }
    T* const* all() const { return m_made; }

private:
    alignas(T) unsigned char m_room[N][sizeof(T)];
    T* m_made[N];
    size_t m_count = 0;
};

// The lines of package.conf for one query, and the block each is in. The reader's lines come as
// UTF-8 bytes, a line longer than the reader's window in pieces: the pieces are joined, so that
// a line is always read whole (up to LineLimit units, the rest dropped with a warning) and no
// part of it is ever read as a line of its own. A line ends at its first NUL. Most lines are
// settled from their first bytes (blank, comment, another keyword, a line of a block that is not
// wanted) and are never widened.
struct CPackage::SettingsWalk::Scan {
    Scan(const CPackage& package, PackageKeyword keyword, PackageKeyword nestedKeyword,
         WrittenOver& settings)
        : package(package), keyword(keyword), nestedKeyword(nestedKeyword), settings(settings),
          keywordText(CPackage::s_KeywordInfo[keyword].keyword),
          nestedText(CPackage::s_KeywordInfo[nestedKeyword].keyword),
          keywordLength(util::length(keywordText)), plain(nestedKeyword == KeywordNone),
          lineFirst(plain && keywordLength > 0 ? foldLetter(keywordText[0]) : NoByte),
          tagFirst(keywordText ? foldLetter(keywordText[0]) : NoByte) {}

    // What ReadLines gives: the lines ReadLine would give one by one, each ending at its first CR
    // or LF (a CR and the LF after it together), or one piece of a long line.
    void lines(const char* text, size_t length) {
        kxFile::LineRun run(text, length);
        const char* p = nullptr;
        size_t n = 0;
        bool ends = false;
        while (run.next(p, n, ends))
            piece(p, n, ends);
    }

    // The end of the file: a last line without a line end.
    void finish() {
        if (joining)
            joined();
    }

    // The lines of one run for several scans of the same text in one pass. A whole short line
    // whose first byte after its blanks cannot give any one scan a record or a change of block
    // only counts for that scan; every other line goes to the scan as lines() would give it.
    static void together(Scan* const* scans, size_t count, const char* text, size_t length) {
        kxFile::LineRun run(text, length);
        const char* p = nullptr;
        size_t n = 0;
        bool ends = false;
        while (run.next(p, n, ends)) {
            const bool whole = ends && n < LineBuffer;
            const unsigned char* first = reinterpret_cast<const unsigned char*>(p);
            if (whole)
                while (isInnerBlank(*first))
                    ++first;
            for (size_t i = 0; i < count; ++i) {
                Scan& scan = *scans[i];
                if (whole && !scan.joining && scan.passes(*first))
                    ++scan.lineNumber;
                else
                    scan.piece(p, n, ends);
            }
        }
    }

private:
    // Whether judge would settle a whole short line that begins, after its blanks, with c, and
    // leave everything as it was.
    bool passes(unsigned char c) const {
        if (c == '\n' || c == '\r' || c == 0 || c == '#')
            return true;
        if (c >= 0x80 || c == '<')
            return false;
        if (!inBlock)
            return foldByte(c) != lineFirst;
        if (!blockMatched)
            return true;
        return inNested ? !nestedMatched : !plain;
    }

    // One line, or a piece of one, its line end kept (ends).
    void piece(const char* text, size_t length, bool ends) {
        if (!joining && ends) {
            ++lineNumber;
            line(text, length);
            return;
        }
        if (!joining) {
            joining = true;
            wide.clear();
            units = 0;
        }
        // Pieces end where a UTF-8 sequence ends: each is decoded on its own. The line end
        // counts for no character.
        size_t count = utf::utf16Length(text, length);
        if (ends)
            count -= length > 1 && text[length - 2] == '\r' && text[length - 1] == '\n' ? 2 : 1;
        if (wide.size() < LineLimit) {
            piecewise.clear();
            utf::decodeUtf8(text, length, piecewise);
            wide.append(piecewise, 0, std::min(piecewise.size(), LineLimit - wide.size()));
        }
        units += count;
        if (ends)
            joined();
    }

    void joined() {
        joining = false;
        ++lineNumber;
        if (units > LineLimit)
            Exception::warn(TY_WIDE("Line %lu of package.conf of %ls is %lu characters long: only "
                                    "its first %lu are read"),
                            static_cast<unsigned long>(lineNumber), package.m_packageId.text(),
                            static_cast<unsigned long>(units),
                            static_cast<unsigned long>(LineLimit));
        widened(&wide[0], wide.size());
    }

    // One whole line, its line end kept.
    void line(const char* text, size_t length) {
        if (length < LineBuffer) {
            // One piece: a unit takes at least a byte.
            const Verdict verdict = judge(text);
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
                widened(buffer, length);
                return;
            }
            // Everything before recordAt is ASCII: there units and bytes are the same.
            while (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r'))
                buffer[--length] = 0;
            load(buffer + recordAt, recordKeyword, recordOptions);
            return;
        }
        wide.clear();
        utf::decodeUtf8(text, length, wide);
        widened(&wide[0], wide.size());
    }

    enum Verdict {
        Settled, // no record and no tag's options come of the line
        Record,  // a record from recordAt on, of recordKeyword with recordOptions
        Widen    // the widened line decides
    };

    static const WideChar* optionsOf(const BaseString& options) {
        return options.isEmpty() ? nullptr : options.text();
    }

    // What the bytes of a line of one piece tell when every byte that decides is ASCII, whose
    // bytes are its units. Widen leaves everything as it was. The line ends in its line end and
    // has no CR or LF before it: every test below stops there without a bound, since no
    // keyword letter, "<", "/" or blank within a line is a CR or LF. The widened line ends at its
    // first NUL; here a NUL is no letter, "<" or blank either.
    Verdict judge(const char* text) {
        const unsigned char* const begin = reinterpret_cast<const unsigned char*>(text);
        const unsigned char* p = begin;
        while (isInnerBlank(*p))
            ++p;
        const unsigned char c = *p;
        if (c == '\n' || c == '\r' || c == 0 || c == '#')
            return Settled;
        if (c >= 0x80)
            return Widen; // a blank or a letter beyond ASCII
        if (!inBlock) {
            if (foldByte(c) == lineFirst) {
                size_t i = 1;
                while (i < keywordLength && foldByte(p[i]) == foldLetter(keywordText[i]))
                    ++i;
                // A byte beyond ASCII widens to a unit beyond ASCII: never a keyword letter, but
                // after the keyword it may be a blank.
                if (i == keywordLength) {
                    const unsigned char next = p[i];
                    if (next >= 0x80)
                        return Widen;
                    if (isInnerBlank(next))
                        return record(static_cast<size_t>(p - begin) + i, keyword, nullptr);
                }
            }
            if (c == '<' && p[1] != '/') {
                const unsigned char* q = p + 1;
                while (isInnerBlank(*q))
                    ++q;
                const unsigned char first = *q;
                if (first >= 0x80 || foldByte(first) == tagFirst)
                    return Widen; // the tag may name the keyword
                inBlock = true;
                blockMatched = false;
            }
            return Settled;
        }
        if (c == '<') {
            if (p[1] == '/') {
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

    // A line of count units (a NUL may end it earlier); the units after it are writable.
    void widened(WideChar* text, size_t count) {
        if (text != buffer) {
            wide.push_back(0); // the NUL after it; the data may move
            text = &wide[0];
        }
        // Line ends are no part of a line.
        size_t length = count;
        while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r'))
            text[--length] = 0;
        WideChar* line = text;
        while (*line && isWhiteSpace(*line))
            ++line;
        if (!*line || *line == '#')
            return;
        if (!inBlock) {
            if (plain && startsWithKeyword(line, keywordText, keywordLength)) {
                load(line + keywordLength, keyword, nullptr);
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
                load(line, keyword, optionsOf(blockOptions));
        } else if (nestedMatched) {
            load(line, nestedKeyword, optionsOf(nestedOptions));
        }
    }

    // LoadSettingLine's record, written over the next of the caller's records.
    void load(WideChar* line, PackageKeyword form, const WideChar* options) {
        frame(ClassName, TY_WIDE("LoadSettingLine"), [&] {
            if (const WideChar* start = records::settingStart(line)) {
                records::fill(settings.slot(), start, form, options, package.m_fullPath,
                              package.m_serverRoot);
                settings.commit();
            }
        });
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
    WrittenOver& settings;
    const WideChar* const keywordText;
    const WideChar* const nestedText;
    const size_t keywordLength;
    const bool plain;
    // The folded first letter of a keyword line and of a tag that may give records; NoByte when
    // none can.
    static const int NoByte = -1;
    const int lineFirst, tagFirst;
    bool inBlock = false, blockMatched = false, inNested = false, nestedMatched = false;
    BaseString blockOptions, nestedOptions;
    size_t recordAt = 0; // what judge found
    PackageKeyword recordKeyword = KeywordNone;
    const WideChar* recordOptions = nullptr;
    WideChar buffer[LineBuffer];
    std::basic_string<WideChar> wide; // a line beyond ASCII or longer than the buffer
    std::basic_string<WideChar> piecewise;
    bool joining = false; // pieces of a long line are being joined in wide
    size_t units = 0;     // units of the line being joined, the dropped ones included
    size_t lineNumber = 0;
};

void CPackage::SettingsWalk::query(const CPackage& package, PackageKeyword keyword,
                                   PackageKeyword nestedKeyword, Array<NameValue_Tag>& settings,
                                   bool requireInstalled, bool* cacheable) {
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
        if (!hasFlag(keyword, FlagCached)) {
            evaluate(package, keyword, nestedKeyword, settings, requireInstalled, cacheable);
            return;
        }
        // The key is the query's own, so queries of one package on several threads share
        // nothing but the locked table; built and hashed once, it serves the store after a miss.
        SettingsKey key;
        // Packages on a require cycle are never stored, so a hit also means the package is not
        // on one. The caller's array must stay as it was until a hit is certain: an empty one
        // takes the copy straight away (one lock, one hash, one copy); one that holds records
        // is overwritten only after the entry was found, so that its storage serves the copy.
        if (settings.isEmpty()) {
            if (getCachedSettings(package, keyword, nestedKeyword, key, settings)) {
                if (requireInstalled) {
                    EmptiedOnThrow guard(settings);
                    package.IsValid(true); // for its side effects only: paths, validated flag
                    guard.dismiss();
                }
                return;
            }
        } else if (cachedSettingsExist(package, keyword, nestedKeyword, key)) {
            if (requireInstalled)
                package.IsValid(true); // for its side effects only: paths, validated flag
            getCachedSettings(package, keyword, nestedKeyword, key, settings);
            return;
        }
        Array<NameValue_Tag> result;
        bool keep = true;
        evaluate(package, keyword, nestedKeyword, result, requireInstalled, &keep);
        if (keep)
            storeCachedSettings(key, result);
        settings = std::move(result);
    });
}

void CPackage::SettingsWalk::readOwn(const CPackage& package, PackageKeyword keyword,
                                     PackageKeyword nestedKeyword, Array<NameValue_Tag>& settings,
                                     bool requireInstalled) {
    WrittenOver out(settings);
    // Without the markers to look at, the open that reads package.conf answers the validity
    // check's readability test: one open where there were a test, a look and an open.
    // When that open fails, the validity check's tests decide, and the file is then opened
    // again as after a check (a held text that could not load is not asked twice).
    kxFile file;
    HeldConfigText* held = nullptr;
    bool asked = false;   // held was found and asked to load
    bool reading = false; // held has the text, or file is open
    ValidityState state = PackageValid;
    if (requireInstalled) {
        state = package.IsValid(true);
    } else if (ValidityByOpen::openDecides(package, state)) {
        const BaseString& path = package.ConfigFilePath();
        held = HeldConfigText::find(path);
        asked = held != nullptr;
        reading =
            held ? held->load() : file.Open(path, kxFile::ModeRead, kxFile::EncodingText, true);
        state = reading ? ValidityByOpen::opened(package) : ValidityByOpen::notOpened(package);
    }
    if (state != PackageValid) {
        BaseString text;
        package.GetErrorTextForState(state, text);
        if (requireInstalled)
            throw Exception(TY_WIDE("%ls"), text.text());
        Exception::warn(TY_WIDE("%ls"), text.text());
        return;
    }
    Scan scan(package, keyword, nestedKeyword, out);
    if (!reading) {
        const BaseString& path = package.ConfigFilePath();
        held = asked ? nullptr : HeldConfigText::find(path);
        if (held && held->load()) {
            reading = true;
        } else {
            held = nullptr;
            // Open refuses what CanOpen would (missing, not a regular file, unreadable), with
            // the same message, and tests it once.
            if (!file.Open(path, kxFile::ModeRead, kxFile::EncodingText, true))
                throw Exception(ConfigOpenFailed, package.m_packageId.text(), path.text());
        }
    }
    if (held) {
        held->eachRun([&](const char* text, size_t length) { scan.lines(text, length); });
    } else {
        const char* text = nullptr;
        size_t length = 0;
        while (file.ReadLines(text, length))
            scan.lines(text, length);
        file.Close();
    }
    scan.finish();
}

void CPackage::SettingsWalk::evaluate(const CPackage& package, PackageKeyword keyword,
                                      PackageKeyword nestedKeyword, Array<NameValue_Tag>& settings,
                                      bool requireInstalled, bool* cacheable) {
    frame(ClassName, TY_WIDE("GetNestedKeywordSettingsInternal"), [&] {
        if (!hasFlag(keyword, FlagDependencies)) {
            readOwn(package, keyword, nestedKeyword, settings, requireInstalled);
            return;
        }
        // The walk asks the package's require lines as well: one reading serves both.
        HeldConfigText held(package.ConfigFilePath());
        readOwn(package, keyword, nestedKeyword, settings, requireInstalled);
        appendDependencies(package, keyword, nestedKeyword, settings, requireInstalled, cacheable);
    });
}

void CPackage::SettingsWalk::appendDependencies(const CPackage& package, PackageKeyword keyword,
                                                PackageKeyword nestedKeyword,
                                                Array<NameValue_Tag>& settings,
                                                bool requireInstalled, bool* cacheable) {
    frame(ClassName, TY_WIDE("AppendDependencySettings"), [&] {
        if (!hasFlag(keyword, FlagDependencies))
            return;
        // A package that requires none has nothing to take in: no walk is laid out for it. The
        // walk asks the same cached require entry first, so nothing else is asked or warned of.
        Array<NameValue_Tag> requirements;
        package.GetKeywordSettings(KeywordRequire, requirements, requireInstalled);
        if (requirements.isEmpty())
            return;
        SettingsWalk walk(package, keyword, nestedKeyword, requireInstalled);
        walk.run(settings);
        if (cacheable && (walk.cut || walk.rootCyclic))
            *cacheable = false;
    });
}

uint32_t CPackage::SettingsWalk::nodeFor(const BaseString& id) {
    auto found = byId.find(id.str());
    if (found != byId.end())
        return found->second;
    const uint32_t index = static_cast<uint32_t>(nodes.size());
    std::unique_ptr<Node> node(new Node(id.text()));
    nodes.push_back(std::move(node)); // held before the vector grows: nothing to leak on a throw
    byId.emplace(id.str(), index);
    return index;
}

// A package's own records and require lines; a required package whose whole answer is cached
// needs nothing more.
void CPackage::SettingsWalk::load(Node& node) {
    const bool isRoot = &node == nodes[0].get();
    if (!isRoot) {
        SettingsCache cache;
        if (cache.GetSettings(&node.package, keyword, nestedKeyword, node.records)) {
            node.leaf = true;
            return;
        }
    }
    // Its records and its require lines from one reading (the asked package's is held already).
    std::unique_ptr<HeldConfigText> held;
    if (!isRoot) {
        held.reset(new HeldConfigText(node.package.ConfigFilePath()));
        // The frames of the required package's own query, as if it had been asked.
        frame(ClassName, TY_WIDE("GetNestedKeywordSettings"), [&] {
            if (requireInstalled && !node.package.IsActivated() && !node.package.IsEmbedded())
                Exception::warn(TY_WIDE("Get setting %d for inactive package: %ls"),
                                static_cast<int>(keyword), node.package.m_packageId.text());
            frame(ClassName, TY_WIDE("GetNestedKeywordSettingsInternal"), [&] {
                readOwn(node.package, keyword, nestedKeyword, node.records, requireInstalled);
            });
        });
    }
    Array<NameValue_Tag> requirements;
    node.package.GetKeywordSettings(KeywordRequire, requirements, requireInstalled);
    for (const NameValue_Tag& require : requirements) {
        if (!isConfinedPackageId(require.name.text())) {
            Exception::warn(names::UnconfinedRequirement, node.package.m_packageId.text(),
                            require.name.text());
            continue;
        }
        node.requires.push_back(nodeFor(require.name)); // nodes are held by pointer
    }
}

// Tarjan's strongly connected components, with an explicit stack: a package lies on a cycle when
// its component has more than one package or it requires itself.
void CPackage::SettingsWalk::buildGraph() {
    nodes.clear();
    byId.clear();
    std::unique_ptr<Node> first(new Node(root.m_packageId.text()));
    nodes.push_back(std::move(first));
    byId.emplace(root.m_packageId.str(), 0u);
    struct Step {
        uint32_t node;
        size_t next;
    };
    std::vector<Step> steps;
    std::vector<uint32_t> component;
    uint32_t counter = 0;
    auto enter = [&](uint32_t n) {
        load(*nodes[n]);
        Node& node = *nodes[n];
        node.index = node.low = counter++;
        node.onStack = true;
        node.stackAt = component.size();
        component.push_back(n);
        steps.push_back(Step{n, 0});
    };
    enter(0);
    while (!steps.empty()) {
        Step& step = steps.back();
        Node& node = *nodes[step.node];
        if (step.next < node.requires.size()) {
            const uint32_t child = node.requires[step.next++];
            if (child == step.node)
                node.cyclic = true;
            if (nodes[child]->index == None)
                enter(child); // invalidates step and node
            else if (nodes[child]->onStack)
                node.low = std::min(node.low, nodes[child]->index);
            continue;
        }
        steps.pop_back();
        if (!steps.empty()) {
            Node& parent = *nodes[steps.back().node];
            parent.low = std::min(parent.low, node.low);
        }
        if (node.low == node.index) {
            const size_t first = node.stackAt;
            const bool cycle = component.size() - first > 1;
            for (size_t i = first; i < component.size(); ++i) {
                Node& member = *nodes[component[i]];
                member.onStack = false;
                member.cyclic = member.cyclic || cycle;
            }
            component.resize(first);
        }
    }
    rootCyclic = nodes[0]->cyclic;
    ProcessState& state = processState();
    Guard hold(state.settingsLock);
    for (const std::unique_ptr<Node>& node : nodes)
        if (node->cyclic)
            state.cyclicPackages.insert(node->package.m_packageId.str());
}

// A post-order walk: off a cycle, what a package requires is settled before the package is.
// Packages on a cycle always count as having records.
void CPackage::SettingsWalk::markOutput() {
    std::vector<uint8_t> state(nodes.size(), 0); // 0 new, 1 entered, 2 done
    std::vector<std::pair<uint32_t, size_t>> steps{{0u, 0u}};
    state[0] = 1;
    while (!steps.empty()) {
        auto& step = steps.back();
        Node& node = *nodes[step.first];
        if (step.second < node.requires.size()) {
            const uint32_t child = node.requires[step.second++];
            if (state[child] == 0) {
                state[child] = 1;
                steps.emplace_back(child, 0u);
            }
            continue;
        }
        node.hasOutput = node.cyclic || !node.records.isEmpty();
        for (size_t i = 0; i < node.requires.size() && !node.hasOutput; ++i)
            node.hasOutput = nodes[node.requires[i]]->hasOutput || nodes[node.requires[i]]->cyclic;
        state[step.first] = 2;
        steps.pop_back();
    }
}

void CPackage::SettingsWalk::warnCut(const WideChar* why) {
    if (cut)
        return;
    cut = true;
    Exception::warn(TY_WIDE("The dependency settings of %ls are cut %ls; the rest are not added"),
                    root.m_packageId.text(), why);
}

void CPackage::SettingsWalk::layOut(Array<NameValue_Tag>& settings) {
    // Laying out a cycle's paths may take long without adding a record: it has a budget too.
    uint64_t steps = 0;
    const uint64_t stepLimit = DependencyStepLimit;
    struct Step {
        uint32_t node;
        size_t next;
        size_t answerAt; // where its records begin in settings
    };
    std::vector<Step> path{{0u, 0u, 0u}};
    nodes[0]->onPath = true;
    std::set<std::pair<uint32_t, uint32_t>> warnedCuts;
    while (!path.empty()) {
        Step& step = path.back();
        Node& node = *nodes[step.node];
        if (step.next == node.requires.size()) {
            node.onPath = false;
            if (!node.settled) {
                node.settled = true;
                node.answerAt = step.answerAt;
                node.answerEnd = settings.getSize();
            }
            path.pop_back();
            continue;
        }
        const uint32_t from = step.node;
        const uint32_t c = node.requires[step.next++];
        Node& child = *nodes[c];
        if (!child.hasOutput)
            continue;
        if (child.onPath) {
            if (warnedCuts.insert({from, c}).second)
                Exception::warn(
                    TY_WIDE("Cyclic requirement: %ls requires %ls, whose settings are already "
                            "being read; they are not added again"),
                    node.package.m_packageId.text(), child.package.m_packageId.text());
            continue;
        }
        if (++steps > stepLimit) {
            warnCut(TY_WIDE("along their require cycles"));
            return;
        }
        const size_t answerAt = settings.getSize();
        for (const NameValue_Tag& record : child.records) {
            if (settings.getSize() >= DependencyRecordLimit) {
                BaseString why(TY_WIDE("at "));
                why.append(BaseString::number(static_cast<long long>(DependencyRecordLimit)));
                why.append(TY_WIDE(" records"));
                warnCut(why.text());
                return;
            }
            settings.add(record);
        }
        if (!child.requires.empty()) {
            child.onPath = true;
            path.push_back(Step{c, 0, answerAt});
        }
    }
}

void CPackage::SettingsWalk::cacheAnswers(const Array<NameValue_Tag>& settings) {
    if (!hasFlag(keyword, FlagCached))
        return;
    struct Answer {
        size_t count;
        const NameValue_Tag* records;
        uint32_t node;
    };
    std::vector<Answer> answers;
    for (uint32_t n = 1; n < nodes.size(); ++n) {
        const Node& node = *nodes[n];
        if (node.leaf || node.cyclic)
            continue; // cached already, or never
        if (!node.hasOutput)
            answers.push_back(Answer{0, nullptr, n}); // nothing here or below
        else if (node.requires.empty())
            answers.push_back(Answer{node.records.getSize(), &node.records[0], n});
        else if (node.settled)
            answers.push_back(
                Answer{node.answerEnd - node.answerAt,
                       node.answerEnd > node.answerAt ? &settings[node.answerAt] : nullptr, n});
        // else the layout was cut before its answer was whole
    }
    // Reading a package costs far more than copying a record. The smallest answers first: they
    // lie deepest, and what the budget leaves out lies nearer the asked package, whose own answer
    // the query caches.
    size_t budget = DependencyRecordLimit + 64 * nodes.size();
    std::stable_sort(answers.begin(), answers.end(),
                     [](const Answer& a, const Answer& b) { return a.count < b.count; });
    BaseString key;
    for (const Answer& answer : answers) {
        if (answer.count > budget)
            break;
        budget -= answer.count;
        putCachedSettings(nodes[answer.node]->package.m_packageId.text(), keyword, nestedKeyword,
                          key, answer.records, answer.count);
    }
}

void CPackage::MergedPaths::readOwn(const CPackage& package, PackageKeyword keyword,
                                    Array<NameValue_Tag>& records) {
    SettingsWalk::readOwn(package, keyword, KeywordNone, records, false);
}

bool CPackage::MergedPaths::readKept(const CPackage& package, const PackageKeyword* keywords,
                                     Array<NameValue_Tag>* records, size_t count) {
    // Valid as the query's reading finds it: the id's tests, then the load of the held text.
    ValidityState state = PackageValid;
    const bool openDecides = ValidityByOpen::openDecides(package, state);
    if (!openDecides && state != PackageValid)
        return false;
    HeldConfigText* held = HeldConfigText::find(package.ConfigFilePath());
    if (!held)
        return false;
    // A failure of the host is left to the query the caller falls back to, which meets it
    // again within its own frames (a load that throws leaves the text unread).
    bool loaded = false;
    try {
        loaded = held->load();
    } catch (...) {
        return false;
    }
    if (!loaded || held->length() > ConfigLineLimit)
        return false;
    if (openDecides)
        ValidityByOpen::opened(package);
    // The queries' scans in one pass over the text, a few at a time. Each frame names no
    // keyword: what fails in any scan leaves as from the query that would have read it.
    const size_t Together = 8;
    for (size_t from = 0; from < count; from += Together) {
        const size_t n = std::min(Together, count - from);
        frame(ClassName, TY_WIDE("GetKeywordSettings"), [&] {
            frame(ClassName, TY_WIDE("GetNestedKeywordSettings"), [&] {
                frame(ClassName, TY_WIDE("GetNestedKeywordSettingsInternal"), [&] {
                    InPlace<WrittenOver, Together> outs;
                    InPlace<SettingsWalk::Scan, Together> scans;
                    for (size_t i = 0; i < n; ++i)
                        scans.emplace(package, keywords[from + i], KeywordNone,
                                      outs.emplace(records[from + i]));
                    SettingsWalk::Scan* const* const each = scans.all();
                    held->eachRun([&](const char* text, size_t length) {
                        SettingsWalk::Scan::together(each, n, text, length);
                    });
                    for (size_t i = 0; i < n; ++i)
                        each[i]->finish();
                });
            });
        });
    }
    return true;
}

void CPackage::GetKeywordSettings(PackageKeyword keyword, Array<NameValue_Tag>& settings,
                                  bool requireInstalled) const {
    frame(ClassName, TY_WIDE("GetKeywordSettings"), [&] {
        SettingsWalk::query(*this, keyword, KeywordNone, settings, requireInstalled, nullptr);
    });
}

void CPackage::GetNestedKeywordSettings(PackageKeyword keyword, PackageKeyword nestedKeyword,
                                        Array<NameValue_Tag>& settings,
                                        bool requireInstalled) const {
    SettingsWalk::query(*this, keyword, nestedKeyword, settings, requireInstalled, nullptr);
}

void CPackage::GetNestedKeywordSettingsInternal(PackageKeyword keyword,
                                                PackageKeyword nestedKeyword,
                                                Array<NameValue_Tag>& settings,
                                                bool requireInstalled) const {
    SettingsWalk::evaluate(*this, keyword, nestedKeyword, settings, requireInstalled, nullptr);
}

void CPackage::AppendDependencySettings(PackageKeyword keyword, PackageKeyword nestedKeyword,
                                        Array<NameValue_Tag>& settings,
                                        bool requireInstalled) const {
    SettingsWalk::appendDependencies(*this, keyword, nestedKeyword, settings, requireInstalled,
                                     nullptr);
}

} // namespace tessaly
