// Keyword queries: validity, the settings cache, reading package.conf and the settings of
// required packages.
#include "packaging/CPackage.h"

#include "host/kxFile.h"
#include "model/ProcessState.h"
#include "tessaly/Frame.h"
#include "tessaly/util.h"

#include <algorithm>
#include <vector>

namespace tessaly {

namespace {

const WideChar* const ClassName = TY_WIDE("tessaly::CPackage");
const WideChar* const ConfigFile = TY_WIDE("package.conf");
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

bool startsWithKeyword(const WideChar* line, const WideChar* keyword, size_t length) {
    return keyword && util::strnicmpAscii(line, keyword, length) == 0 &&
           util::isSpace(line[length]);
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
        // A hit costs one lock, one hash and one copy. Packages on a require cycle are never
        // stored, so a hit also means the package is not on one.
        Array<NameValue_Tag> result;
        if (m_settingsCache.GetSettings(this, keyword, nestedKeyword, result)) {
            if (requireInstalled)
                IsValid(true); // for its side effects only: paths computed, validated flag
            settings = std::move(result);
            return;
        }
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
                while (count > 0 && (buffer[count - 1] == '\n' || buffer[count - 1] == '\r'))
                    buffer[--count] = 0;
                WideChar* line = buffer;
                while (*line && util::isSpace(*line))
                    ++line;
                if (!*line || *line == '#')
                    continue;
                if (!inBlock) {
                    if (plain && startsWithKeyword(line, keywordText, keywordLength)) {
                        LoadSettingLine(line + keywordLength, keyword, nullptr, settings);
                    } else if (line[0] == '<' && line[1] != '/') {
                        inBlock = true;
                        blockMatched = ProcessKeyTag(line, keywordText, blockOptions);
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
