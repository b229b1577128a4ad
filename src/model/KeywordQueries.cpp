// Keyword queries: validity, the settings cache, reading package.conf and the settings of
// required packages.
#include "packaging/CPackage.h"

#include "host/Frame.h"
#include "host/kxFile.h"
#include "model/Names.h"
#include "model/ProcessState.h"
#include "tessaly/util.h"

#include <algorithm>
#include <vector>

namespace tessaly {

namespace {

const WideChar* const ClassName = names::PackageClass;
const WideChar* const ConfigFile = names::ConfigFile;
const size_t LineBuffer = 512;

bool hasFlag(CPackage::PackageKeyword keyword, uint32_t flag) {
    return (CPackage::s_KeywordInfo[keyword].flags & flag) != 0;
}

// The chain of packages whose dependency settings are being gathered on this thread. A require
// line that leads back into the chain is cut, and every package from the cut's target up the
// chain is marked as lying on a cycle: their results depend on where the walk entered the cycle,
// so they are neither cached nor taken from the cache. Results of other packages are whole.
// Each link lives on the stack of the query that entered its package; the thread keeps only a
// pointer to the innermost one. (No thread_local object with a destructor: the MinGW runtime
// frees a thread's storage before running such destructors, which corrupts the heap.)
class ChainLink;
thread_local ChainLink* t_innermost = nullptr;

class ChainLink {
public:
    explicit ChainLink(const BaseString& id) : m_id(id), m_outer(t_innermost) {
        t_innermost = this;
    }
    ~ChainLink() { t_innermost = m_outer; }
    ChainLink(const ChainLink&) = delete;
    ChainLink& operator=(const ChainLink&) = delete;

    const BaseString& id() const { return m_id; }
    ChainLink* outer() const { return m_outer; }

private:
    const BaseString& m_id;
    ChainLink* m_outer;
};

// The link of id on this thread's chain, or null.
ChainLink* findOnChain(const BaseString& id) {
    for (ChainLink* link = t_innermost; link; link = link->outer())
        if (link->id() == id)
            return link;
    return nullptr;
}

// Empties an array when an exception leaves the scope before dismiss().
class EmptiedOnThrow {
public:
    explicit EmptiedOnThrow(Array<CPackage::NameValue_Tag>& settings) : m_settings(&settings) {}
    ~EmptiedOnThrow() {
        if (m_settings)
            m_settings->clear();
    }
    EmptiedOnThrow(const EmptiedOnThrow&) = delete;
    EmptiedOnThrow& operator=(const EmptiedOnThrow&) = delete;
    void dismiss() { m_settings = nullptr; }

private:
    Array<CPackage::NameValue_Tag>* m_settings;
};

bool isCyclic(const BaseString& id) {
    ProcessState& state = processState();
    Guard hold(state.settingsLock);
    return state.cyclicPackages.count(id.str()) != 0;
}

// Marks every package from the innermost link out to target.
void markCycle(const ChainLink* target) {
    ProcessState& state = processState();
    Guard hold(state.settingsLock);
    for (const ChainLink* link = t_innermost; link; link = link->outer()) {
        state.cyclicPackages.insert(link->id().str());
        if (link == target)
            break;
    }
}

// util::isSpace, with the common ASCII answers given here: it is asked for nearly every line.
inline bool isBlank(WideChar c) {
    if (c < 0x80)
        return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return util::isSpace(c);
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
    while (*p && util::isSpace(*p))
        ++p;
    return foldLetter(*p) == foldLetter(keyword[0]);
}

bool startsWithKeyword(const WideChar* line, const WideChar* keyword, size_t length) {
    // The first letter rules out most lines before the full comparison.
    return keyword && length > 0 && foldLetter(line[0]) == foldLetter(keyword[0]) &&
           util::strnicmpAscii(line, keyword, length) == 0 && isBlank(line[length]);
}

} // namespace

void CPackage::GetKeywordSettings(PackageKeyword keyword, Array<NameValue_Tag>& settings,
                                  bool requireInstalled) const {
    frame(ClassName, TY_WIDE("GetKeywordSettings"),
          [&] { GetNestedKeywordSettings(keyword, KeywordNone, settings, requireInstalled); });
}

void CPackage::GetNestedKeywordSettings(PackageKeyword keyword, PackageKeyword nestedKeyword,
                                        Array<NameValue_Tag>& settings,
                                        bool requireInstalled) const {
    frame(ClassName, TY_WIDE("GetNestedKeywordSettings"), [&] {
        if (static_cast<unsigned>(keyword) >= KeywordCount ||
            static_cast<unsigned>(nestedKeyword) >= KeywordCount)
            throw Exception(TY_WIDE("Invalid keyword %d"), static_cast<int>(keyword));
        if (requireInstalled && !IsActivated() && !IsEmbedded()) {
            Exception::warn(TY_WIDE("Get setting %d for inactive package: %ls"),
                            static_cast<int>(keyword), m_packageId.text());
            if (keyword == KeywordXml)
                requireInstalled = false;
        }
        if (!hasFlag(keyword, FlagCached)) {
            GetNestedKeywordSettingsInternal(keyword, nestedKeyword, settings, requireInstalled);
            return;
        }
        // Packages on a require cycle are never stored, so a hit also means the package is not
        // on one. The caller's array must stay as it was until a hit is certain: an empty one
        // takes the copy straight away (one lock, one hash, one copy); one that holds records
        // is overwritten only after the entry was found, so that its storage serves the copy.
        if (settings.isEmpty()) {
            if (m_settingsCache.GetSettings(this, keyword, nestedKeyword, settings)) {
                if (requireInstalled) {
                    EmptiedOnThrow guard(settings);
                    IsValid(true); // for its side effects only: paths computed, validated flag
                    guard.dismiss();
                }
                return;
            }
        } else if (m_settingsCache.Exists(this, keyword, nestedKeyword)) {
            if (requireInstalled)
                IsValid(true); // for its side effects only: paths computed, validated flag
            m_settingsCache.GetSettings(this, keyword, nestedKeyword, settings);
            return;
        }
        Array<NameValue_Tag> result;
        if (!hasFlag(keyword, FlagDependencies)) {
            GetNestedKeywordSettingsInternal(keyword, nestedKeyword, result, requireInstalled);
        } else {
            ChainLink link(m_packageId);
            GetNestedKeywordSettingsInternal(keyword, nestedKeyword, result, requireInstalled);
            if (isCyclic(m_packageId)) {
                settings = std::move(result);
                return;
            }
        }
        m_settingsCache.Populate(this, keyword, nestedKeyword, result);
        settings = std::move(result);
    });
}

void CPackage::GetNestedKeywordSettingsInternal(PackageKeyword keyword,
                                                PackageKeyword nestedKeyword,
                                                Array<NameValue_Tag>& settings,
                                                bool requireInstalled) const {
    frame(ClassName, TY_WIDE("GetNestedKeywordSettingsInternal"), [&] {
        settings.clear();
        ValidityState state = IsValid(requireInstalled);
        if (state != PackageValid) {
            BaseString text;
            GetErrorTextForState(state, text);
            if (requireInstalled)
                throw Exception(TY_WIDE("%ls"), text.text());
            Exception::warn(TY_WIDE("%ls"), text.text());
        } else {
            BaseString path = BaseString(GetFullPath()) + PATHSEP + ConfigFile;
            if (!kxFile::CanOpen(path, kxFile::ModeRead))
                throw Exception(
                    TY_WIDE("Failed to open configuration file for package %ls at path %ls"),
                    m_packageId.text(), path.text());
            kxFile file;
            file.Open(path, kxFile::ModeRead, kxFile::EncodingText, true);

            const WideChar* keywordText = s_KeywordInfo[keyword].keyword;
            const WideChar* nestedText = s_KeywordInfo[nestedKeyword].keyword;
            size_t keywordLength = util::length(keywordText);
            bool plain = nestedKeyword == KeywordNone;
            bool inBlock = false, blockMatched = false, inNested = false, nestedMatched = false;
            BaseString blockOptions, nestedOptions;

            WideChar buffer[LineBuffer];
            size_t count = 0;
            while (!file.AtEOF()) {
                if (!file.ReadString(buffer, LineBuffer, count))
                    break;
                // Line ends are no part of a line.
                size_t length = count;
                while (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r'))
                    buffer[--length] = 0;
                WideChar* line = buffer;
                while (*line && isBlank(*line))
                    ++line;
                if (!*line || *line == '#')
                    continue;
                if (!inBlock) {
                    if (plain && startsWithKeyword(line, keywordText, keywordLength)) {
                        LoadSettingLine(line + keywordLength, keyword, nullptr, settings);
                    } else if (line[0] == '<' && line[1] != '/') {
                        inBlock = true;
                        blockMatched = mayNameKeyword(line, keywordText) &&
                                       ProcessKeyTag(line, keywordText, blockOptions);
                    }
                    continue;
                }
                if (line[0] == '<') {
                    if (line[1] == '/') {
                        if (inNested) {
                            inNested = nestedMatched = false;
                            nestedOptions.clear();
                        } else {
                            inBlock = blockMatched = false;
                            blockOptions.clear();
                        }
                    } else {
                        inNested = true;
                        nestedMatched = !plain && ProcessKeyTag(line, nestedText, nestedOptions);
                    }
                    continue;
                }
                if (!blockMatched)
                    continue;
                if (!inNested) {
                    if (plain)
                        LoadSettingLine(line, keyword,
                                        blockOptions.isEmpty() ? nullptr : blockOptions.text(),
                                        settings);
                } else if (nestedMatched) {
                    LoadSettingLine(line, nestedKeyword,
                                    nestedOptions.isEmpty() ? nullptr : nestedOptions.text(),
                                    settings);
                }
            }
            file.Close();
        }
        if (hasFlag(keyword, FlagDependencies))
            AppendDependencySettings(keyword, nestedKeyword, settings, requireInstalled);
    });
}

void CPackage::AppendDependencySettings(PackageKeyword keyword, PackageKeyword nestedKeyword,
                                        Array<NameValue_Tag>& settings,
                                        bool requireInstalled) const {
    frame(ClassName, TY_WIDE("AppendDependencySettings"), [&] {
        if (!hasFlag(keyword, FlagDependencies))
            return;
        Array<NameValue_Tag> requirements;
        GetKeywordSettings(KeywordRequire, requirements, requireInstalled);
        Array<NameValue_Tag> result;
        for (const NameValue_Tag& require : requirements) {
            ChainLink* onChain = findOnChain(require.name);
            if (onChain) {
                Exception::warn(
                    TY_WIDE("Cyclic requirement: %ls requires %ls, whose settings are already "
                            "being read; they are not added again"),
                    m_packageId.text(), require.name.text());
                markCycle(onChain);
                continue;
            }
            CPackage required(require.name.text());
            result.clear();
            required.GetNestedKeywordSettings(keyword, nestedKeyword, result, requireInstalled);
            for (NameValue_Tag& record : result)
                settings.add(std::move(record));
        }
    });
}

} // namespace tessaly
