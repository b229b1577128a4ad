// Free functions of the packaging library.
#pragma once

#include "tessaly/Array.h"
#include "tessaly/BaseString.h"
#include "tessaly/Export.h"

#include <cstdint>

namespace tessaly {

class iContext;
class iComponentDB;

namespace packageutils {

// Which packages an iterator visits, by installation state.
enum WhichPackages {
    ActivePackages = 1,
    EmbeddedPackages = 2,
    InstalledPackages = 3,
    UninstalledPackages = 4,
    AllPackages = 7
};

// Environment: flags bits 0-7 the separator (0 gives ';'), 0x100 append, 0x200 prepend.
const uint32_t EnvAppend = 0x100;
const uint32_t EnvPrepend = 0x200;
TY_EXPORT void SetEnvironmentVariableW(const WideChar* name, const WideChar* value, uint32_t flags);

// Data paths across packages; context may be null.
TY_EXPORT bool FindRelativeDataPath(const WideChar* relativePath, BaseString& absolutePath,
                                    iContext* context);
TY_EXPORT bool FindAbsoluteDataPath(const WideChar* absolutePath, BaseString& relativePath,
                                    iContext* context);
TY_EXPORT bool ConfirmAbsolutePathForExistingFile(BaseString& path, iContext* context);
TY_EXPORT bool FindAbsolutePathsForExistingFileSpec(const BaseString& spec,
                                                    Array<BaseString>& matches, iContext* context);

// Update detection and the global-properties export.
TY_EXPORT bool PackagesHaveBeenUpdated(long since);
TY_EXPORT bool PackageGlobalPropertiesNeedUpdate();
TY_EXPORT void ExportPackageGlobalProperties(iComponentDB* database);

// The server version: the version of orvane/core, kept once read.
TY_EXPORT BaseString GetTYVersion();

// The native form of a path the library returns, for handing to other programs: the path as it
// is on Windows; on POSIX hosts the mapped native path ("C:\srv\x" is "/srv/x" when C: is not
// mapped, surrounding quotes removed). Null gives a null string, "" an empty one.
TY_EXPORT BaseString NativePath(const WideChar* libraryPath);

// Settings of the lifecycle operations (activate, embed, uninstall), for the whole process.
// Where the command line of each event command is echoed before it runs (default stdout).
enum CommandEcho { EchoToStdout = 0, EchoToStderr = 1, EchoOff = 2 };
TY_EXPORT void SetCommandEcho(CommandEcho where);
// How long an operation waits for a package's lock held by another operation before it fails
// with nothing changed; negative waits for ever (the default), 0 does not wait.
TY_EXPORT void SetLockWaitLimit(long milliseconds);
// Called once on the waiting thread when an operation has waited afterMilliseconds for a lock;
// null (the default) for no notice.
typedef void (*LockWaitNotice)(const WideChar* packageId, void* user);
TY_EXPORT void SetLockWaitNotice(LockWaitNotice notice, void* user, long afterMilliseconds);
// The longest an event command may run; one past it is ended with every process it started
// and counts as a failed entry. 0 (the default): no limit.
TY_EXPORT void SetCommandTimeLimit(long milliseconds);

// The journal of the lifecycle operations (apps\.tessaly\journal), oldest first: when, by
// which account and process, which operation on which package, and how it ended.
struct JournalEntry {
    BaseString time; // UTC, ISO 8601: "2026-12-25T17:45:09Z"
    BaseString account;
    unsigned long processId = 0;
    BaseString operation; // activate, embed, uninstall, repair
    BaseString packageId;
    bool succeeded = false;
    BaseString error; // the first line of the error when it failed
};
TY_EXPORT void ReadJournal(Array<JournalEntry>& entries);
// What interrupted writes and removed packages leave in apps: the temporary files of the
// library's writes, and lock files that belong to no package there is (also those beside the
// package folders, where earlier versions kept them). RemoveLeftovers deletes them, a lock file
// only while no one holds it, and returns how many went.
TY_EXPORT void FindLeftovers(Array<BaseString>& paths);
TY_EXPORT size_t RemoveLeftovers(const Array<BaseString>& paths);
// A time in seconds since 1970 as the journal writes it.
TY_EXPORT BaseString JournalTime(long long seconds);

// What a lifecycle operation would do, in order, without doing any of it: the operation's own
// code runs with every change recorded instead of made (no file written or removed, no lock,
// stamp or journal line). It fails as the operation would (already active, not installed, a
// refused id or alias entry).
enum PlanOperation { PlanActivate = 1, PlanEmbed = 2, PlanUninstall = 3, PlanRepair = 4 };
enum PlanStepKind {
    StepCommand = 0,         // text: the command line as the interpreter gets it
    StepBuiltin = 1,         // text: the built-in command with its arguments
    StepCopy = 2,            // text: source, target: destination, exists: destination exists
    StepDelete = 3,          // text: a file the copy list names, exists: it is there
    StepAliasFileCreate = 4, // text: the alias file, made anew with its header
    StepAliasAdd = 5,        // text: a line the alias file gets
    StepAliasRemove = 6,     // text: a line the alias file loses
    StepMarkerWrite = 7,     // text: the marker file
    StepMarkerRemove = 8,    // text: the marker file
    StepLeftoverRemove = 9   // text: a leftover temporary file of the library
};
struct PlanStep {
    PlanStepKind kind = StepCommand;
    BaseString text;
    BaseString target;
    bool exists = false;
    BaseString outLog; // commands and built-ins: the logs they write to, empty when none
    BaseString errLog;
};
TY_EXPORT void PlanPackageOperation(const WideChar* packageId, PlanOperation operation,
                                    Array<PlanStep>& steps);

// One consistent reading for a batch of validations (or of other queries) on this thread. While
// a scope lives, each package.conf is read at most once, its text kept for every later query of
// it, and each path a validation checks is looked at once, however many packages declare it or
// take it in from the packages they require; a package whose package.conf the scope has read is
// usable for the rest of the batch. So a batch reports the state of one moment: a file changed
// or a path created while the batch runs may go unseen, and a later package of the batch may
// report as missing a path that was created after an earlier one looked at it. What the scope
// keeps stays within a memory budget; past it, files and paths are read and looked at as
// without a scope. A scope made inside another one on the same thread adds nothing; when the
// outermost ends, what it kept is dropped and every query reads again. A query or validation
// outside any scope behaves as before. A scope belongs to the thread that made it.
class TY_EXPORT ReadingScope {
public:
    ReadingScope();
    ~ReadingScope();
    ReadingScope(const ReadingScope&) = delete;
    ReadingScope& operator=(const ReadingScope&) = delete;

private:
    struct Kept;
    Kept* m_kept; // null for a scope inside another one
};
} // namespace packageutils
} // namespace tessaly
