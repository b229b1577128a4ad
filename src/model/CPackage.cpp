// CPackage: identity, folder layout and validity.
#include "packaging/CPackage.h"

#include "host/Frame.h"
#include "host/Path.h"
#include "host/kxFile.h"
#include "host/platform.h"
#include "model/Names.h"
#include "model/PackageId.h"
#include "model/ProcessState.h"
#include "model/ReadingScope.h"
#include "model/ValidityByOpen.h"
#include "tessaly/kxOrvDir.h"
#include "tessaly/util.h"

#include <thread>

namespace tessaly {

namespace {

const WideChar* const ClassName = names::PackageClass;
using names::ActiveMarker;
using names::AppsFolder;
using names::ConfigFile;
using names::EmbeddedMarker;
const WideChar* const Undefined = TY_WIDE("undefined");

// Indexed by ValidityState, so the order must follow that enum's.
const WideChar* const StateTexts[] = {
    TY_WIDE("The package is valid."),
    TY_WIDE("The folder for this package cannot be located."),
    TY_WIDE("The package configuration file cannot be read."),
    TY_WIDE("The package is not installed."),
    TY_WIDE("No package name has been defined."),
};

} // namespace

const WideChar* const CPackage::PackageDelimiterChar = TY_WIDE("/");

namespace {
// The paths go from unset through computing to ready, and back to unset when computing throws or
// the id changes. The path strings may be read by other threads only once the state is ready.
enum PathState { PathsUnset, PathsComputing, PathsReady };
} // namespace

CPackage::CPackage(const WideChar* packageId)
    : m_packageId(packageId), m_pathState(PathsUnset), m_validated(false) {
    // The registry entry is keyed by this object's address, so the destructor has to take it out
    // again.
    processState().packageRegistry.Add(this, nullptr);
}

CPackage::CPackage(const CPackage& other) : CPackage() {
    *this = other;
}

CPackage::~CPackage() {
    processState().packageRegistry.Sub(this);
}

CPackage& CPackage::operator=(const CPackage& other) {
    if (this == &other)
        return *this;
    m_packageId = other.m_packageId;
    // Another thread may be computing the source's paths: only finished ones are copied.
    if (other.m_pathState.load(std::memory_order_acquire) == PathsReady) {
        m_fullPath = other.m_fullPath;
        m_serverRoot = other.m_serverRoot;
        m_configFile = other.m_configFile;
        m_pathState.store(PathsReady, std::memory_order_release);
        // The verdict is copied only along with finished paths. From a source still computing,
        // this package takes just the id and builds its own paths at the first query.
        m_validated.store(other.m_validated.load(std::memory_order_acquire),
                          std::memory_order_release);
    } else {
        m_fullPath.clear();
        m_serverRoot.clear();
        m_configFile.clear();
        m_pathState.store(PathsUnset, std::memory_order_release);
        m_validated.store(false, std::memory_order_release);
    }
    return *this;
}

const WideChar* CPackage::GetPackageId() const {
    return m_packageId.c_str();
}

void CPackage::SetPackageId(const WideChar* packageId) {
    frame(ClassName, TY_WIDE("SetPackageId"), [&] {
        // Comes before the check, so a call that throws for an empty id leaves the package without
        // an id, not with the old one.
        Reset();
        if (!packageId || !*packageId)
            throw Exception(TY_WIDE("The specified package id is empty"));
        m_packageId = packageId;
    });
}

bool CPackage::GetPackageNameInfo(BaseString& vendor, BaseString& name) const {
    return frame(ClassName, TY_WIDE("GetPackageNameInfo"), [&] {
        vendor = TY_WIDE("");
        name = TY_WIDE("");
        if (m_packageId.isEmpty())
            return false;
        // Cuts at the first delimiter: "acme/tools/x" gives vendor "acme" and name "tools/x".
        // Without a delimiter both stay empty and the result is false.
        size_t cut = m_packageId.find(PackageDelimiterChar);
        if (cut == BaseString::npos)
            return false;
        vendor = m_packageId.substr(0, cut);
        name = m_packageId.substr(cut + 1);
        return true;
    });
}

const WideChar* CPackage::GetFullPath() const {
    EnsurePaths();
    // The text belongs to m_fullPath, so the pointer must not be kept past a Reset, a new id or an
    // assignment.
    return m_fullPath.text();
}

// Builds the paths at the first need, from const queries that several threads may run at once. The
// thread that moves the state from unset to computing does the work while the others wait for
// ready.
void CPackage::EnsurePaths() const {
    // The ready test is one load: the paths of a package are asked for by nearly every query.
    if (m_pathState.load(std::memory_order_acquire) == PathsReady)
        return;
    for (;;) {
        int expected = PathsUnset;
        if (m_pathState.compare_exchange_strong(expected, PathsComputing,
                                                std::memory_order_acquire)) {
            try {
                ConstructPaths();
            } catch (...) {
                // Without this the state would stay at computing and the waiting threads would
                // loop forever. Back at unset, one of them makes its own attempt.
                m_pathState.store(PathsUnset, std::memory_order_release);
                throw;
            }
            m_pathState.store(PathsReady, std::memory_order_release);
            return;
        }
        // A failed exchange has put the state it found into expected, and its acquire order makes
        // the finished strings visible here.
        if (expected == PathsReady)
            return;
        std::this_thread::yield(); // another thread is computing them: a few string appends
    }
}

// The tests that need no file access. False means state holds the final answer; true means the id
// passed and the files must still decide, with state left untouched.
bool CPackage::ValidityByOpen::idTests(const CPackage& package, ValidityState& state) {
    // A package once found valid is not tested again until its id is reset or it is assigned to,
    // so a folder removed in between goes unnoticed here.
    if (package.m_validated.load(std::memory_order_acquire)) {
        state = PackageValid;
        return false;
    }
    if (package.m_packageId.isEmpty()) {
        state = PackageNameMissing;
        return false;
    }
    package.EnsurePaths();
    // Nothing outside the apps folder is looked at, not even whether it exists; a short name
    // reaches a folder that has an id of its own.
    if (!isConfinedPackageId(package.m_packageId.text()) ||
        reachesFolderByAlias(package.m_packageId.text(), package.m_fullPath)) {
        state = PackageFolderMissing;
        return false;
    }
    return true;
}

// Tests from the outside in, and the first failure names the state: folder, then configuration
// file, then, if asked for, the installed markers. It relies on idTests having returned true,
// which also means the paths are built.
CPackage::ValidityState CPackage::ValidityByOpen::fileTests(const CPackage& package,
                                                            bool requireInstalled) {
    const BaseString& path = package.m_fullPath;
    const BaseString& config = package.m_configFile;
    // Under a reading scope the file is read here, once for the batch: a file that was read
    // answers for the folder and the file.
    if (!reading::seenReadable(config) && !reading::readKept(config)) {
        // Mode 0 asks only whether the path exists, which tells a missing folder from a file that
        // cannot be opened.
        if (platform::waccess(path, 0) != 0)
            return PackageFolderMissing;
        if (!kxFile::CanOpen(config, kxFile::ModeRead))
            return PackageConfigUnreadable;
        // Noted only after both tests passed, so a failure is looked at afresh next time.
        reading::noteReadable(config, true);
    }
    if (requireInstalled) {
        const BaseString folder = path + PATHSEP;
        // Either marker is enough to count as installed.
        if (!kxFile::CanOpen(folder + ActiveMarker, kxFile::ModeRead) &&
            !kxFile::CanOpen(folder + EmbeddedMarker, kxFile::ModeRead))
            return PackageNotInstalled;
    }
    return PackageValid;
}

// First step of the validity check for a caller that opens the configuration file anyway. On true
// it tries the open and then calls opened or notOpened by the outcome; on false, state is the
// answer.
bool CPackage::ValidityByOpen::openDecides(const CPackage& package, ValidityState& state) {
    return frame(ClassName, TY_WIDE("IsValid"), [&] { return idTests(package, state); });
}

CPackage::ValidityState CPackage::ValidityByOpen::opened(const CPackage& package) {
    package.m_validated.store(true, std::memory_order_release);
    // An open configuration file already proves that the folder exists and the file is readable,
    // so no file test runs.
    return PackageValid;
}

CPackage::ValidityState CPackage::ValidityByOpen::notOpened(const CPackage& package) {
    return frame(ClassName, TY_WIDE("IsValid"), [&] {
        // The failed open does not tell a missing folder from an unreadable file, so the file
        // tests find out which. They may still end in valid if the file can be opened by now.
        const ValidityState state = fileTests(package, false);
        if (state == PackageValid)
            package.m_validated.store(true, std::memory_order_release);
        return state;
    });
}

CPackage::ValidityState CPackage::IsValid(bool requireInstalled) const {
    return frame(ClassName, TY_WIDE("IsValid"), [&] {
        ValidityState state = PackageValid;
        if (ValidityByOpen::idTests(*this, state))
            state = ValidityByOpen::fileTests(*this, requireInstalled);
        if (state == PackageValid)
            m_validated.store(true, std::memory_order_release);
        return state;
    });
}

void CPackage::GetErrorTextForState(ValidityState state, BaseString& text) const {
    // The last text serves both the missing name and values outside the enum, which keeps the
    // index below within the table. No name or path is appended to it.
    if (state < PackageValid || state >= PackageNameMissing) {
        text = StateTexts[PackageNameMissing];
        return;
    }
    text = StateTexts[state];
    text.append(TY_WIDE("  Package name: "));
    text.append(m_packageId.isEmpty() ? BaseString(Undefined) : m_packageId);
    text.append(TY_WIDE("  Package path: "));
    // The message reports paths but does not compute them, as that could throw or wait for another
    // thread. Paths not ready yet show as "undefined".
    const bool known = m_pathState.load(std::memory_order_acquire) == PathsReady;
    text.append(known && !m_fullPath.isEmpty() ? m_fullPath : BaseString(Undefined));
}

// Takes vendor and name from the configuration file, each falling back to its part of the id. True
// only if both came from the file: id "acme/tools" with just a name setting "Tools" gives
// "acme/Tools" and false.
bool CPackage::GetPackageDisplayName(BaseString& displayName) const {
    BaseString idVendor, idName;
    // The result can be ignored: a failed split leaves both parts empty, so with no settings
    // either the display name is just "/".
    GetPackageNameInfo(idVendor, idName);
    bool fromFile = true;
    Array<NameValue_Tag> settings;
    GetKeywordSettings(KeywordVendor, settings, false);
    if (settings.getSize() > 0 && !settings[0].value.isEmpty()) {
        displayName = settings[0].value;
    } else {
        displayName = idVendor;
        fromFile = false;
    }
    displayName.append(PackageDelimiterChar);
    GetKeywordSettings(KeywordName, settings, false);
    if (settings.getSize() > 0 && !settings[0].value.isEmpty()) {
        displayName.append(settings[0].value);
    } else {
        displayName.append(idName);
        fromFile = false;
    }
    return fromFile;
}

void CPackage::Reset() {
    m_packageId.clear();
    m_fullPath.clear();
    m_serverRoot.clear();
    m_configFile.clear();
    m_pathState.store(PathsUnset, std::memory_order_release);
    m_validated.store(false, std::memory_order_release);
}

const BaseString& CPackage::ConfigFilePath() const {
    EnsurePaths();
    return m_configFile;
}

// Writes the path strings without a lock, so it must run only while the caller holds the computing
// state, as EnsurePaths does.
void CPackage::ConstructPaths() const {
    frame(ClassName, TY_WIDE("ConstructPaths"), [&] {
        // A batch under a reading scope has one root: asked of the host once for all of it.
        if (!reading::serverRoot(m_serverRoot)) {
            m_serverRoot = kxOrvDir::GetDirectory(kxOrvDir::ServerRoot);
            CleanPath(m_serverRoot);
        }
        m_fullPath = m_serverRoot;
        m_fullPath.append(TY_WIDE("\\"));
        m_fullPath.append(AppsFolder);
        m_fullPath.append(TY_WIDE("\\"));
        m_fullPath.append(m_packageId);
        // Needed after the id is appended, because its delimiter is "/": "acme/tools" becomes the
        // nested folders acme\tools below the apps folder.
        CleanPath(m_fullPath);
        // Every query of the package reads this file.
        m_configFile.reserve(m_fullPath.length() + util::length(PATHSEP) +
                             util::length(ConfigFile));
        m_configFile = m_fullPath;
        m_configFile.append(PATHSEP);
        m_configFile.append(ConfigFile);
    });
}

void CPackage::CleanPath(BaseString& path) {
    path::normalizeSeparators(path);
}

} // namespace tessaly
