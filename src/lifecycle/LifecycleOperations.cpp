// Activating, embedding and uninstalling a package: the state check, the event commands, the
// alias block and finally the marker, under the package's lock. A failure after the alias block
// was written puts the block and the markers back as they were; the effects of the event
// commands stay, and running the operation again completes it.
#include "packaging/CPackage.h"

#include "host/Format.h"
#include "host/Frame.h"
#include "host/platform.h"
#include "lifecycle/AliasFile.h"
#include "lifecycle/EventOperation.h"
#include "lifecycle/Journal.h"
#include "lifecycle/OperationSettings.h"
#include "lifecycle/PackageGuard.h"
#include "model/Names.h"
#include "model/PackageId.h"
#include "model/PackageState.h"
#include "model/ServerLayout.h"
#include "tessaly/util.h"

#include <chrono>

namespace tessaly {

namespace {
const WideChar* const ClassName = names::PackageClass;
const WideChar* const AlreadyActive = TY_WIDE("Package %ls is already active");
const WideChar* const AlreadyEmbedded = TY_WIDE("Package %ls is already embedded");
const WideChar* const NotInstalled = TY_WIDE("Package %ls is not installed");
const WideChar* const NoPackageId =
    TY_WIDE("A package without an id cannot be changed: nothing was run or written");
const WideChar* const UnconfinedId =
    TY_WIDE("Package id %ls does not name a folder inside the apps folder: nothing was run or "
            "written");
const WideChar* const AnotherSpelling =
    TY_WIDE("Package id %ls spells a folder's name as Windows would read it as another (a part "
            "that ends in a dot or a blank, or names a device): nothing was run or written");
const WideChar* const ShortName =
    TY_WIDE("Package id %ls names its folder by a short name, not by its own: nothing was run or "
            "written");
const WideChar* const EmptyIdPart =
    TY_WIDE("Package id %ls has an empty part; name the package as vendor/name: nothing was run or "
            "written");
const WideChar* const ReservedId =
    TY_WIDE("Package %ls cannot be changed: %ls; nothing was run or written");
const WideChar* const FolderMissing =
    TY_WIDE("Package %ls cannot be changed: its folder %ls does not exist");
const WideChar* const LockFailed =
    TY_WIDE("Package %ls cannot be locked (lock file %ls: %ls); nothing was changed");
const WideChar* const LockTimedOut =
    TY_WIDE("Package %ls is locked by another operation; gave up after waiting %ld ms (lock file "
            "%ls): nothing was changed");
const WideChar* const MarkerNotWritten = TY_WIDE("The marker file %ls could not be written");
const WideChar* const MarkerNotDeleted = TY_WIDE("The marker file %ls could not be deleted");
const WideChar* const RolledBack =
    TY_WIDE("Package %ls was left as it was before (alias block and markers)");
const WideChar* const RollbackFailed =
    TY_WIDE("Package %ls could not be put back as it was; run the operation again");

// What tells activation and embedding apart.
struct Installation {
    const WideChar* operationName;
    bool embedded; // the marker written: .embedded, else .active
    EventOperation event;
    const WideChar* alreadyInstalled;
};
const Installation Activation = {TY_WIDE("OnActivatePackage"), false, EventOperation::Activate,
                                 AlreadyActive};
const Installation Embedding = {TY_WIDE("OnEmbedPackage"), true, EventOperation::Embed,
                                AlreadyEmbedded};

// The protected steps the operations combine, reached through member pointers so that one
// file-local body serves both installations.
struct Steps : CPackage {
    static constexpr auto doEvents = &Steps::DoEventCommand;
    static constexpr auto updateAliases = &Steps::UpdatePkgAliasFile;
    static constexpr auto updateMarker = &Steps::UpdateInstallationFile;
};

bool hasMarker(const CPackage& package, bool embedded) {
    return embedded ? package.IsEmbedded() : package.IsActivated();
}

BaseString markerOf(const CPackage& package, bool embedded) {
    return markerPath(package, embedded ? names::EmbeddedMarker : names::ActiveMarker);
}

// Writes or deletes a marker and checks that the file system shows the change: the marker
// operation itself reports only the touch of the change stamp.
void setMarker(CPackage& package, bool embedded, bool present) {
    (package.*Steps::updateMarker)(present, embedded);
    if (hasMarker(package, embedded) != present)
        throw Exception(present ? MarkerNotWritten : MarkerNotDeleted,
                        markerOf(package, embedded).text());
}

// Runs undo after a failure e, noting in e whether the package is back as it was.
template <typename Undo> void rollBack(Exception& e, const CPackage& package, Undo undo) {
    try {
        undo();
        e.appendMessage(RolledBack, package.GetPackageId());
    } catch (Exception& failed) {
        failed.clear();
        e.appendMessage(RollbackFailed, package.GetPackageId());
    }
}

void install(CPackage& package, const Installation& how) {
    requireConfinedPackage(package);
    // Asked before the lock, so that a refused operation leaves no lock file behind, and again
    // under it: of two concurrent installations, the second finds the first one's marker.
    if (hasMarker(package, how.embedded))
        throw Exception(how.alreadyInstalled, package.GetPackageId());
    PackageLock lock(package);
    if (hasMarker(package, how.embedded))
        throw Exception(how.alreadyInstalled, package.GetPackageId());
    const bool other = !how.embedded;
    if (hasMarker(package, other)) {
        // Installed the other way: only the marker changes.
        setMarker(package, other, false);
        try {
            setMarker(package, how.embedded, true);
        } catch (Exception& e) {
            rollBack(e, package, [&] { setMarker(package, other, true); });
            throw;
        }
        return;
    }
    Array<CPackage::NameValue_Tag> settings;
    package.GetKeywordSettings(CPackage::KeywordWeb, settings, false);
    checkAliasUpdate(package, settings, true);
    package.GetKeywordSettings(CPackage::KeywordOninstall, settings, false);
    (package.*Steps::doEvents)(settings, eventCode(how.event));
    package.GetKeywordSettings(CPackage::KeywordWeb, settings, false);
    (package.*Steps::updateAliases)(settings, true);
    try {
        setMarker(package, how.embedded, true);
    } catch (Exception& e) {
        // The package was not installed: it had no block.
        rollBack(e, package, [&] {
            (package.*Steps::updateAliases)(settings, false);
            if (hasMarker(package, how.embedded))
                setMarker(package, how.embedded, false);
        });
        throw;
    }
}
} // namespace

void requireConfinedPackage(const CPackage& package) {
    const WideChar* id = package.GetPackageId();
    if (!id || !*id)
        throw Exception(NoPackageId);
    if (!isConfinedPackageId(id))
        throw Exception(spellsAnotherName(id) ? AnotherSpelling : UnconfinedId, id);
    if (reachesFolderByAlias(id, package.GetFullPath()))
        throw Exception(ShortName, id);
    // "a//b" and "a/b/" name the folder of a/b, but the alias block is marked with the id as
    // given: a change under another spelling would leave or miss the package's block.
    const BaseString text(id);
    if (text.find(TY_WIDE("//")) != BaseString::npos || text.text()[text.length() - 1] == '/')
        throw Exception(EmptyIdPart, id);
    BaseString part;
    if (const WideChar* reason = layout::reservedIdReason(id, part))
        throw Exception(ReservedId, id, format(reason, part.text()).text());
}

BaseString PackageLock::lockPath(const CPackage& package) {
    return layout::packageLockPath(package.GetPackageId());
}

namespace {
const long LockPollInterval = 25; // milliseconds between two tries while waiting

[[noreturn]] void lockFailed(const CPackage& package, const BaseString& path) {
    throw Exception(LockFailed, package.GetPackageId(), path.text(),
                    platform::lastErrorText().text());
}

// The package's lock, waited for as the settings say: without a limit or a notice the host's
// own wait; otherwise tries until the limit, telling of the wait once.
void* takeLock(const CPackage& package, const BaseString& path) {
    const long limit = operationsettings::lockWaitLimit();
    const long noticeAfter = operationsettings::lockWaitNoticeAfter();
    if (limit < 0 && noticeAfter < 0) {
        void* lock = platform::lockFileExclusive(path.text());
        if (!lock)
            lockFailed(package, path);
        return lock;
    }
    const auto start = std::chrono::steady_clock::now();
    bool noticed = false;
    for (;;) {
        bool busy = false;
        if (void* lock = platform::tryLockFileExclusive(path.text(), busy))
            return lock;
        if (!busy)
            lockFailed(package, path);
        const long waited = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - start)
                                                  .count());
        if (limit >= 0 && waited >= limit)
            throw Exception(LockTimedOut, package.GetPackageId(), waited, path.text());
        if (!noticed && noticeAfter >= 0 && waited >= noticeAfter) {
            noticed = true;
            operationsettings::noticeLockWait(package.GetPackageId());
            if (limit < 0) { // told; from here on the host's own wait
                void* lock = platform::lockFileExclusive(path.text());
                if (!lock)
                    lockFailed(package, path);
                return lock;
            }
        }
        platform::sleepMilliseconds(static_cast<unsigned long>(LockPollInterval));
    }
}

// The package locks the current thread holds, innermost first. A plain pointer: nothing for a
// thread's exit to destroy.
thread_local PackageLock* t_heldLocks = nullptr;
} // namespace

PackageLock::PackageLock(const CPackage& package)
    : m_path(lockPath(package)), m_lock(nullptr), m_outer(t_heldLocks) {
    requireConfinedPackage(package);
    if (platform::waccess(package.GetFullPath(), 0) != 0)
        throw Exception(FolderMissing, package.GetPackageId(), package.GetFullPath());
    // The key already reads as the file system reads names: equal paths are one lock file.
    bool held = false;
    for (const PackageLock* l = t_heldLocks; l && !held; l = l->m_outer)
        held = l->m_path == m_path;
    if (!held) {
        if (!layout::ensureLibraryFolder())
            lockFailed(package, m_path);
        m_lock = takeLock(package, m_path);
    }
    t_heldLocks = this;
}

PackageLock::~PackageLock() {
    t_heldLocks = m_outer;
    platform::unlockFile(m_lock);
}

void CPackage::OnActivatePackage() {
    journal::journaled(TY_WIDE("activate"), GetPackageId(), [&] {
        frame(ClassName, Activation.operationName, [&] {
            m_validated = false;
            install(*this, Activation);
        });
    });
}

void CPackage::OnEmbedPackage() {
    journal::journaled(TY_WIDE("embed"), GetPackageId(), [&] {
        frame(ClassName, Embedding.operationName, [&] {
            m_validated = false;
            install(*this, Embedding);
        });
    });
}

CPackage::RepairOutcome CPackage::OnRepairPackage() {
    RepairOutcome outcome = RepairNotNeeded;
    journal::journaled(TY_WIDE("repair"), GetPackageId(), [&] {
        frame(ClassName, TY_WIDE("OnRepairPackage"), [&] {
            requireConfinedPackage(*this);
            PackageLock lock(*this);
            m_validated = false;
            // Decided under the lock: an operation that held it has finished by now.
            Array<BaseString> leftovers;
            layout::listLeftovers(BaseString(GetFullPath()), leftovers);
            layout::removeLeftovers(leftovers);
            if (IsInstalled())
                return;
            Array<NameValue_Tag> settings;
            checkAliasUpdate(*this, settings, false);
            GetKeywordSettings(KeywordOnuninstall, settings, false);
            DoEventCommand(settings, eventCode(EventOperation::Uninstall));
            GetKeywordSettings(KeywordWeb, settings, false);
            UpdatePkgAliasFile(settings, false);
            outcome = RepairDone;
        });
    });
    return outcome;
}

void CPackage::OnUninstallPackage() {
    journal::journaled(TY_WIDE("uninstall"), GetPackageId(), [&] {
        frame(ClassName, TY_WIDE("OnUninstallPackage"), [&] {
            requireConfinedPackage(*this);
            if (!IsInstalled())
                throw Exception(NotInstalled, GetPackageId()); // before the lock, as for installing
            PackageLock lock(*this);
            bool wasActive = IsActivated();
            bool wasEmbedded = IsEmbedded();
            if (!wasActive && !wasEmbedded)
                throw Exception(NotInstalled, GetPackageId());
            m_validated = false;
            Array<NameValue_Tag> settings;
            checkAliasUpdate(*this, settings, false);
            GetKeywordSettings(KeywordOnuninstall, settings, true);
            DoEventCommand(settings, eventCode(EventOperation::Uninstall));
            // The alias block goes in both cases: an only-embedded package got one when it was
            // embedded (or kept the one from its activation), and a package that is no longer
            // installed must not keep serving its aliases. A failure from here on leaves the
            // marker, so that the uninstall can be run again to its end.
            GetKeywordSettings(KeywordWeb, settings, false);
            UpdatePkgAliasFile(settings, false);
            setMarker(*this, !wasActive, false);
        });
    });
}

} // namespace tessaly
