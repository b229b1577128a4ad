// The platform layer: every operating-system call of the library goes through these functions.
// src/host/posix and src/host/win32 implement them; nothing else knows which host it runs on.
// Paths are the library's Windows-style wide paths; the POSIX layer maps them to native paths
// (platform::nativePath) where they reach the operating system.
#pragma once

#include "tessaly/BaseString.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace tessaly {
namespace platform {

// Result of wstat, as the C runtime's _wstat gives it.
struct FileStatus {
    unsigned mode = 0;   // 0x4000 folder, 0x8000 regular file
    long long mtime = 0; // modification time, seconds since 1970
    long long size = 0;
};
const unsigned ModeFolder = 0x4000;
const unsigned ModeRegular = 0x8000;

// C runtime stand-ins. Both set the value that lastErrno() reports.
int waccess(const WideChar* path, int mode);   // 0 when accessible; mode 0 exists, 2 write, 4 read
int waccess(const BaseString& path, int mode); // the same, the length known: no scan for it
int wstat(const WideChar* path, FileStatus& status); // 0 on success, -1 on failure
int lastErrno();                                     // errno after the last failed call
void setErrno(int value);
long long currentTime(); // time(NULL)
// The local calendar time of a time in seconds since 1970 (thread-safe); false when it has none.
bool localTime(long long time, std::tm& parts);

// Files. Opens with a C stdio mode ("rb", "wb", "ab", "r+b"); null on failure.
FILE* openFile(const WideChar* path, const char* mode);
// Opens a regular file for reading ("rb") without blocking on what is not one (a FIFO, a
// device): null, with lastErrno() EINVAL, when the opened file is no regular file.
FILE* openRegularFile(const WideChar* path);
// The same as a bare descriptor, for a reader with a buffer of its own (no stdio between), and
// the file's size when it was opened (0 where the host does not know it). -1 on failure.
int openRegularDescriptor(const WideChar* path, long long& size);
// Up to size bytes of such a file into buffer: how many were read, 0 at its end, -1 on an error.
long readDescriptor(int descriptor, char* buffer, size_t size);
void closeDescriptor(int descriptor);
// Creates a new file for writing ("wb"), never through a link and never over an existing file
// or link at that name (O_CREAT|O_EXCL|O_NOFOLLOW, CREATE_NEW): null, lastErrno() EEXIST, when
// the name is taken.
FILE* createNewFile(const WideChar* path);
// Opens a file for appending ("ab"); an existing file is opened where it is (a link to one is
// followed), a missing one is created as createNewFile does, never through a dangling link.
FILE* openForAppend(const WideChar* path);
// True when path itself (not what it points to) is a symbolic link or another reparse point.
bool isLink(const WideChar* path);
// True when anything has the name path, a link (even a dangling one) included: one look that
// follows nothing.
bool entryExists(const WideChar* path);
// The file a link at path points to, followed to its end, as a library path; false when path is
// no link or its target cannot be resolved.
bool linkTarget(const WideChar* path, BaseString& target);
// A second name for an existing file (the file itself, a link at from not followed); false
// where the file system has no hard links or the name exists.
bool hardLink(const WideChar* from, const WideChar* to);
bool removeFile(const WideChar* path);
bool renameReplacing(const WideChar* from, const WideChar* to);
bool makeFolder(const WideChar* path); // one level; true if it exists afterwards as a folder
bool removeFolder(const WideChar* path);
// Replaces an existing target; with fresh, creates the target exclusively instead (never over an
// existing file or link: false, lastErrno() EEXIST).
bool copyFile(const WideChar* from, const WideChar* to, bool fresh = false);
bool touchFile(const WideChar* path);                    // creates or sets mtime to now
bool setFileTime(const WideChar* path, long long mtime); // for tests and tools
bool flushToDisk(FILE* file);                            // durable write before a rename
BaseString currentFolder();
// An absolute path for path (relative names resolved against the current folder).
BaseString absolutePath(const WideChar* path);

struct FolderEntry {
    BaseString name;
    bool isFolder = false;
};
// Entries of a folder except "." and "..", in no particular order. False when the folder
// cannot be listed.
bool listFolder(const WideChar* folder, std::vector<FolderEntry>& entries);
// An identity of a folder (device and inode, or volume and file index), for cycle detection.
bool folderIdentity(const WideChar* folder, unsigned long long& device, unsigned long long& node);

// The text of the last operating-system error, empty when there is none.
BaseString lastErrorText();

// Processes. Starts commandLine (e.g. cmd.exe /c "...") with the window title and waits for it
// to end; false when it could not be started (exitCode untouched).
bool runProcess(const BaseString& commandLine, const BaseString& title, unsigned long& exitCode);
// How runProcessWithin runs a process: a time limit (0: none), past which the process is ended
// together with every process it started (a process group on POSIX hosts, a job object on
// Windows), timedOut set and exitCode 1460; and whether its standard output goes to this
// process's standard error (for a caller whose standard output carries a document).
struct RunSettings {
    unsigned long limitMs = 0;
    bool outputToError = false;
};
bool runProcessWithin(const BaseString& commandLine, const BaseString& title,
                      const RunSettings& settings, unsigned long& exitCode, bool& timedOut);
// The C runtime's system(): runs a UTF-8 command through the command interpreter.
int runSystem(const char* command);

// Environment (the Windows calls, or stand-ins over the process environment).
uint32_t getEnvironmentVariable(const WideChar* name, WideChar* buffer, uint32_t size);
bool setEnvironmentVariable(const WideChar* name, const WideChar* value);
// The longest value, in wide characters, that the host keeps for a variable; 0 when unlimited.
uint32_t environmentValueLimit();
uint32_t getLastError();
// FormatMessageW with FORMAT_MESSAGE_ALLOCATE_BUFFER | FROM_SYSTEM | IGNORE_INSERTS for code;
// the text (empty when none) is copied out and the system's buffer released with LocalFree.
BaseString formatSystemMessage(uint32_t code);
// Environment variable in UTF-8, for host configuration; false when unset.
bool getConfigVariable(const char* name, std::string& value);

// A per-thread slot: every thread sees a pointer of its own, null until it sets one. When a
// thread ends with a non-null value, cleanup runs with it on that thread. A thread-local object
// with a destructor is avoided on purpose: the MinGW runtime ran such destructors on freed heap.
struct ThreadSlot;
typedef void (*ThreadSlotCleanup)(void* value);
ThreadSlot* createThreadSlot(ThreadSlotCleanup cleanup); // null when the host has no slot left
// Releases the slot. Values still set may be handed to cleanup on the way (Windows does, POSIX
// does not), so their owner must free what remains after the call and cope with either.
void freeThreadSlot(ThreadSlot* slot);
void* threadSlotValue(ThreadSlot* slot);
bool setThreadSlotValue(ThreadSlot* slot, void* value);

void sleepMilliseconds(unsigned long ms);
// Bytes from the system's random source, for names nobody can guess.
void randomBytes(void* buffer, size_t size);
unsigned long processId();
// The name of the account this process runs as; empty when the host cannot tell.
BaseString accountName();

// An exclusive inter-process lock held on a lock file beside a shared file; blocks until it is
// granted. Null when the lock file cannot be opened.
void* lockFileExclusive(const WideChar* lockPath);
// The same without waiting: null at once when another holder has it (busy set) or the lock file
// cannot be opened (busy clear).
void* tryLockFileExclusive(const WideChar* lockPath, bool& busy);
void unlockFile(void* lock);

// True on the Windows host. Tests use it to skip what one host cannot do.
bool isWindows();

// Whether name (letter case ignored) names this host's operating system, as the "os" option of
// a package.conf tag gives it: "win32" on Windows; on POSIX hosts "posix" and the system's own
// name in lower case as uname gives it ("linux", "darwin", "freebsd"...).
bool isHostSystemName(const WideChar* name);

// True when names that differ only in the letter case of A-Z name the same file (Windows);
// false where the file system tells them apart (POSIX hosts).
bool fileNamesIgnoreCase();
// True when path names an existing entry by a name other than its own: the 8.3 short name of a
// longer name on Windows ("LONGPA~1" for longpackagename). Always false on hosts without such
// names.
bool namesEntryByAlias(const WideChar* path);
// The short name of the entry path names (its last part), empty where the host or the file
// system has none. For tests.
BaseString shortNameOf(const WideChar* path);

// Native path of a library path in UTF-8, as handed to the operating system (on Windows the
// path less surrounding quotes). Exposed for the POSIX layer's tests.
std::string nativePath(const WideChar* path);
// The native form of a library path as wide text, for what native programs read or a person
// sees: the path as it is on Windows; on POSIX the mapped path ("\srv\x" is "/srv/x"). Null
// gives null.
BaseString nativePathText(const WideChar* path);

} // namespace platform
} // namespace tessaly
