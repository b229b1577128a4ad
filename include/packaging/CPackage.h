// CPackage: the library's handle on one application package below the server's apps folder.
//
// Threads: the const operations of one CPackage may be called from several threads at once
// (queries, validity, state, required packages, validation). Its non-const operations
// (SetPackageId, assignment, lifecycle and data-path operations) must not run while another
// thread uses the same object. A SettingsCache object and a CPackageIterator belong to one
// thread at a time.
#pragma once

#include "tessaly/Array.h"
#include "tessaly/BaseString.h"
#include "tessaly/Export.h"

#include <atomic>
#include <cstdint>

namespace tessaly {

class TY_EXPORT CPackage {
public:
    enum ValidityState {
        PackageValid = 0,
        PackageFolderMissing = 1,
        PackageConfigUnreadable = 2,
        PackageNotInstalled = 3,
        PackageNameMissing = 4
    };

    enum PackageKeyword {
        KeywordNone = 0,
        KeywordName = 1,
        KeywordVendor = 2,
        KeywordVersion = 3,
        KeywordRequire = 4,
        KeywordXml = 5,
        KeywordPerl = 6,
        KeywordJava = 7,
        KeywordVbscript = 8,
        KeywordRunprogram = 9,
        KeywordSetenv = 10,
        KeywordAppendenv = 11,
        KeywordPrependenv = 12,
        KeywordGlobal = 13,
        KeywordData = 14,
        KeywordWeb = 15,
        KeywordHelpdoc = 16,
        KeywordOninstall = 17,
        KeywordOnuninstall = 18,
        KeywordTessalyscript = 19
    };
    static const unsigned KeywordCount = 20;

    // Bits of PackageKeywordInfo_Tag::flags.
    enum KeywordFlag : uint32_t {
        FlagLineValue = 0x01,   // name is the keyword, value the rest of the line
        FlagNameValue = 0x02,   // name is the first word, value the rest
        FlagPathValue = 0x04,   // a value with a substituted macro is cleaned as a path
        FlagCached = 0x08,      // results live in the settings cache
        FlagDependencies = 0x10 // required packages' settings are appended
    };

    struct PackageKeywordInfo_Tag {
        const WideChar* keyword;
        uint32_t flags;
    };

    // One setting of package.conf.
    struct NameValue_Tag {
        BaseString name;
        BaseString value;
        BaseString options;
        NameValue_Tag() : name(TY_WIDE("")), value(TY_WIDE("")), options(TY_WIDE("")) {}
    };

    // Access object to the process-wide settings cache; holds the key of its last lookup, so one
    // object serves one thread at a time. Every member throws for a null package.
    class TY_EXPORT SettingsCache {
    public:
        bool Exists(const CPackage* package, PackageKeyword keyword, PackageKeyword nested);
        bool GetSettings(const CPackage* package, PackageKeyword keyword, PackageKeyword nested,
                         Array<NameValue_Tag>& settings);
        void Populate(const CPackage* package, PackageKeyword keyword, PackageKeyword nested,
                      const Array<NameValue_Tag>& settings);
        const BaseString& GetKey() const { return m_key; }

        // Table figures, for diagnostics and tests.
        static size_t GetBucketCount();
        static size_t GetEntryCount();
        static uint32_t Hash(const BaseString& key);

    private:
        void BuildKey(const CPackage* package, PackageKeyword keyword, PackageKeyword nested);
        BaseString m_key;
    };

    static const WideChar* const PackageDelimiterChar;
    static const PackageKeywordInfo_Tag s_KeywordInfo[KeywordCount];

    explicit CPackage(const WideChar* packageId = nullptr);
    CPackage(const CPackage& other);
    virtual ~CPackage();
    CPackage& operator=(const CPackage& other);

    // Identity, folder and validity.
    const WideChar* GetPackageId() const;
    void SetPackageId(const WideChar* packageId);
    bool GetPackageNameInfo(BaseString& vendor, BaseString& name) const;
    const WideChar* GetFullPath() const;
    ValidityState IsValid(bool requireInstalled) const;
    void GetErrorTextForState(ValidityState state, BaseString& text) const;
    bool GetPackageDisplayName(BaseString& displayName) const;

    // Keyword queries.
    void GetKeywordSettings(PackageKeyword keyword, Array<NameValue_Tag>& settings,
                            bool requireInstalled) const;
    void GetNestedKeywordSettings(PackageKeyword keyword, PackageKeyword nestedKeyword,
                                  Array<NameValue_Tag>& settings, bool requireInstalled) const;

    // Installation state.
    bool IsActivated() const;
    bool IsEmbedded() const;
    bool IsInstalled() const;
    long GetPackageInstallationTime() const;
    bool ActivateInstallation(bool install);
    bool EmbedInstallation(bool install);

    // Lifecycle.
    void OnActivatePackage();
    void OnEmbedPackage();
    void OnUninstallPackage();
    // Brings a package that a failed or interrupted activation or embedding left half done back
    // to a consistent state, under the package's lock for the whole run. A package that is not
    // installed has its onuninstall entries run and its alias block removed, as an uninstall
    // would, and no marker is written at any point; an installed one is left as it is. Either
    // way the library's leftover temporary files in the package folder are removed.
    enum RepairOutcome { RepairNotNeeded = 0, RepairDone = 1 };
    RepairOutcome OnRepairPackage();

    // Required packages, validation and data paths.
    void GetRequiredPackages(Array<BaseString>& packages, bool includeBasePackages) const;
    bool IsPackageConfigValid(Array<BaseString>& messages) const;
    bool RelativeDataPathExists(const WideChar* relativePath, BaseString& absolutePath);
    bool TruncateAbsoluteDataPath(const WideChar* absolutePath, BaseString& relativePath);
    bool MatchRelativeDataPathSpec(const WideChar* relativeSpec, Array<BaseString>& matches);

protected:
    void Reset();
    void ConstructPaths() const;
    static void CleanPath(BaseString& path);

    void LoadSettingLine(WideChar* line, PackageKeyword keyword, const WideChar* options,
                         Array<NameValue_Tag>& settings) const;
    static bool ProcessKeyTag(WideChar* line, const WideChar* keyword, BaseString& options);
    void GetNestedKeywordSettingsInternal(PackageKeyword keyword, PackageKeyword nestedKeyword,
                                          Array<NameValue_Tag>& settings,
                                          bool requireInstalled) const;
    void AppendDependencySettings(PackageKeyword keyword, PackageKeyword nestedKeyword,
                                  Array<NameValue_Tag>& settings, bool requireInstalled) const;

    bool UpdateInstallationFile(bool install, bool embedded);

    void DoEventCommand(Array<NameValue_Tag>& settings, int operation);
    static bool SystemCall(BaseString& command, bool echo, unsigned long& exitCode);
    static void CheckDelimiters(BaseString& text);
    void LogError(unsigned long exitCode, const BaseString& command);

    void UpdatePkgAliasFile(const Array<NameValue_Tag>& settings, bool add);

    void AppendRequiredPackagesInternal(const BaseString& rootId, Array<BaseString>& packages,
                                        uint32_t depth) const;

private:
    struct SettingsWalk;     // the walk of dependency settings, src/model/KeywordQueries.cpp
    struct RequirementsWalk; // the walk of required packages, src/discovery/RequiredPackages.cpp
    struct ValidityByOpen;   // IsValid beside the read of package.conf, src/model/CPackage.cpp
    struct MergedPaths; // a batch's verdicts on merged path settings, src/model/MergedPaths.cpp

    // Computes the folder paths once per id; threads that meet it part way wait for it.
    void EnsurePaths() const;
    // The path of its package.conf, built with the folder's.
    const BaseString& ConfigFilePath() const;

    BaseString m_packageId;
    mutable BaseString m_fullPath;   // written once per id, before m_pathState becomes PathsReady
    mutable BaseString m_serverRoot; // likewise
    mutable BaseString m_configFile; // likewise
    mutable std::atomic<int> m_pathState;
    mutable std::atomic<bool> m_validated;
};

} // namespace tessaly
