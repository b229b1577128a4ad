// The file calls of the Windows host: the C runtime where the library has always used it, the
// Win32 API elsewhere. Every failure leaves errno set, as lastErrno() reports it.
#include "host/FolderListing.h"
#include "host/NativeCalls.h"
#include "host/platform.h"
#include "host/win32/Win32.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <memory>
#include <sys/stat.h>
#include <sys/types.h>

namespace tessaly {
namespace platform {

using win32::osPath;

namespace {

// Returns false so that callers can return its result directly. Call it before any cleanup such as
// CloseHandle, which may replace the last error it reads.
bool failWin32() {
    win32::setErrnoFromWin32(GetLastError());
    return false;
}

// Seconds since 1970 <-> FILETIME (100 ns units since 1601).
const long long EpochDifference = 11644473600LL;

// Second 0 becomes 116444736000000000 ticks, split into two 32-bit halves. The shifted sum must
// not be negative, so the earliest valid input is -11644473600.
FILETIME toFileTime(long long seconds) {
    unsigned long long ticks =
        static_cast<unsigned long long>(seconds + EpochDifference) * 10000000ULL;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFULL);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return ft;
}

// Opens a file or folder only to read or set its attributes and times.
HANDLE openForAttributes(const std::wstring& path, DWORD access, DWORD disposition) {
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder.
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS,
                       nullptr);
}

// Opens an existing file (a link to one is followed) or creates it, never through a dangling
// link: CREATE_NEW on the reparse point itself fails where any name exists.
HANDLE openOrCreate(const std::wstring& path, DWORD access) {
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // Another process may create or delete the file between the two opens, so the pair is
    // repeated, at most four times.
    for (int attempt = 0; attempt < 4; ++attempt) {
        HANDLE h = CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        // Only a missing file goes on to creation; success and other errors go straight back to
        // the caller.
        if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_NOT_FOUND)
            return h;
        h = CreateFileW(path.c_str(), access, share, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS)
            return h;
        // The name was missing a moment ago but exists now: either someone just created it, or it
        // is a link whose target is missing. Opening it without asking for access follows the link
        // and tells the two apart.
        DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            HANDLE target = CreateFileW(path.c_str(), 0, share, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
            if (target == INVALID_HANDLE_VALUE) {
                SetLastError(ERROR_CANT_RESOLVE_FILENAME); // a dangling link
                return INVALID_HANDLE_VALUE;
            }
            CloseHandle(target);
        }
    }
    SetLastError(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
}

bool isFolderPath(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace

int lastErrno() {
    return errno;
}
void setErrno(int value) {
    errno = value;
}

BaseString lastErrorText() {
    DWORD code = GetLastError();
    if (code == 0)
        return BaseString(TY_WIDE(""));
    BaseString text = formatSystemMessage(code);
    // One line, like the POSIX host's strerror text.
    size_t n = text.length();
    // System messages usually end in a line break, which is cut here together with trailing
    // spaces.
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' '))
        --n;
    text.truncate(n);
    return text;
}

// No test relative to an open folder here: every test takes the whole path.
int native::openFolderHandle(const WideChar*) {
    return -1;
}

void native::closeFolderHandle(int) {}

bool native::accessIn(int, const WideChar*, size_t, int, int&) {
    return false;
}

bool native::openRegularIn(int, const WideChar*, size_t, long long&, int&) {
    return false;
}

int native::waccess(const WideChar* path, int mode) {
    // The mask keeps write (2) and read (4) and drops the execute bit, which _waccess does not
    // accept: 5 is tested as 4, and 1 as plain existence.
    return _waccess(osPath(path).c_str(), mode & 6) == 0 ? 0 : -1;
}

int native::waccess(const BaseString& path, int mode) {
    return waccess(path.c_str(), mode);
}

// The mode is 0 for anything that is neither folder nor regular file, such as a device. On failure
// status stays unchanged.
int native::wstat(const WideChar* path, FileStatus& status) {
    struct _stat64 st;
    if (_wstat64(osPath(path).c_str(), &st) != 0)
        return -1;
    status.mode =
        (st.st_mode & _S_IFDIR) ? ModeFolder : ((st.st_mode & _S_IFREG) ? ModeRegular : 0);
    status.mtime = static_cast<long long>(st.st_mtime);
    status.size = static_cast<long long>(st.st_size);
    return 0;
}

long long currentTime() {
    return static_cast<long long>(_time64(nullptr));
}

FILE* openFile(const WideChar* path, const char* mode) {
    std::wstring wideMode;
    // Widening one char at a time is enough because mode strings are plain ASCII.
    for (const char* m = mode; m && *m; ++m)
        wideMode.push_back(static_cast<wchar_t>(*m));
    return _wfopen(osPath(path).c_str(), wideMode.c_str());
}

int openRegularDescriptor(const WideChar* path, long long& size) {
    // Looked at before it is opened: opening a device or a pipe could wait.
    FileStatus status;
    if (wstat(path, status) != 0 || !(status.mode & ModeRegular))
        return -1;
    int fd = _wopen(osPath(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0)
        return -1;
    struct _stat64 st;
    // Tested again on the open descriptor, since the name may have come to mean something else
    // after the first look. The size also comes from the descriptor, so it belongs to the file
    // that was opened.
    if (_fstat64(fd, &st) != 0 || !(st.st_mode & _S_IFREG)) {
        _close(fd);
        errno = EINVAL;
        return -1;
    }
    size = static_cast<long long>(st.st_size);
    return fd;
}

// One call reads at most 1 GiB, because _read reports its count as an int. Fewer bytes than asked
// for is therefore no sign of the end; 0 is, and -1 is an error.
long readDescriptor(int descriptor, char* buffer, size_t size) {
    const unsigned count = size > 0x40000000u ? 0x40000000u : static_cast<unsigned>(size);
    return _read(descriptor, buffer, count);
}

void closeDescriptor(int descriptor) {
    _close(descriptor);
}

// On success the stream owns the descriptor, and fclose closes both.
FILE* openRegularFile(const WideChar* path) {
    long long size = 0;
    int fd = openRegularDescriptor(path, size);
    if (fd < 0)
        return nullptr;
    FILE* f = _fdopen(fd, "rb");
    if (!f)
        _close(fd);
    return f;
}

// Fails with EEXIST where the name is already taken, even by a dangling link. While the stream is
// open, others may read, rename or delete the file but not open it for writing.
FILE* createNewFile(const WideChar* path) {
    HANDLE h = CreateFileW(osPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                           nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        failWin32();
        return nullptr;
    }
    // Ownership moves from handle to descriptor to stream, and each failure closes just the
    // current owner: after this call _close also closes the handle. The file is removed as well,
    // because this call created it.
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        _wremove(osPath(path).c_str());
        return nullptr;
    }
    FILE* f = _fdopen(fd, "wb");
    if (!f) {
        _close(fd);
        _wremove(osPath(path).c_str());
    }
    return f;
}

bool hardLink(const WideChar* from, const WideChar* to) {
    // CreateHardLinkW takes the new name first, the reverse of this function's order.
    if (CreateHardLinkW(osPath(to).c_str(), osPath(from).c_str(), nullptr))
        return true;
    return failWin32();
}

FILE* openForAppend(const WideChar* path) {
    HANDLE h = openOrCreate(osPath(path), GENERIC_WRITE);
    if (h == INVALID_HANDLE_VALUE) {
        failWin32();
        return nullptr;
    }
    // _O_APPEND moves each write to the end of the file. Unlike in createNewFile, a failure below
    // does not remove the file, which may have existed before.
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_APPEND | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    FILE* f = _fdopen(fd, "ab");
    if (!f)
        _close(fd);
    return f;
}

// Every reparse point counts as a link, junctions included. A path that cannot be read gives
// false.
bool isLink(const WideChar* path) {
    DWORD attributes = GetFileAttributesW(osPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool entryExists(const WideChar* path) {
    // The attributes of a link are its own: nothing is followed.
    return GetFileAttributesW(osPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool linkTarget(const WideChar* path, BaseString& target) {
    if (!isLink(path))
        return false;
    // Without FILE_FLAG_OPEN_REPARSE_POINT the open follows the whole chain of links, so target
    // becomes the final path rather than the text stored in the link. A dangling link fails here.
    HANDLE h =
        CreateFileW(osPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return failWin32();
    std::wstring buffer(32768, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, &buffer[0], static_cast<DWORD>(buffer.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // When the buffer is too small the call returns the size it needs, so a result that is not
    // below the buffer size is a failure too.
    bool ok = n > 0 && n < buffer.size();
    if (!ok)
        failWin32();
    CloseHandle(h);
    if (!ok)
        return false;
    buffer.resize(n);
    // The longer prefix must be tested first, since both begin alike. "\\?\UNC\srv\share" keeps
    // "\srv\share" from index 7 and gets one more backslash, giving "\\srv\share"; "\\?\C:\a"
    // becomes "C:\a".
    if (buffer.compare(0, 8, L"\\\\?\\UNC\\") == 0)
        buffer = L"\\" + buffer.substr(7);
    else if (buffer.compare(0, 4, L"\\\\?\\") == 0)
        buffer = buffer.substr(4);
    target = BaseString(reinterpret_cast<const WideChar*>(buffer.c_str()));
    return true;
}

bool removeFile(const WideChar* path) {
    return _wremove(osPath(path).c_str()) == 0;
}

bool renameReplacing(const WideChar* from, const WideChar* to) {
    // MOVEFILE_COPY_ALLOWED is not given, so moving a file to another volume fails with EXDEV
    // instead of turning into a copy.
    if (MoveFileExW(osPath(from).c_str(), osPath(to).c_str(), MOVEFILE_REPLACE_EXISTING))
        return true;
    return failWin32();
}

bool makeFolder(const WideChar* path) {
    std::wstring p = osPath(path);
    if (CreateDirectoryW(p.c_str(), nullptr))
        return true;
    // Saved at once, because isFolderPath makes a system call that may replace the last error; it
    // is put back below for callers that read it. An existing folder counts as success, while a
    // file of that name gives EEXIST.
    DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS && isFolderPath(p))
        return true;
    win32::setErrnoFromWin32(code);
    SetLastError(code);
    return false;
}

bool removeFolder(const WideChar* path) {
    if (RemoveDirectoryW(osPath(path).c_str()))
        return true;
    return failWin32();
}

bool copyFile(const WideChar* from, const WideChar* to, bool fresh) {
    // A fresh target fails where any name exists, a link included.
    if (CopyFileW(osPath(from).c_str(), osPath(to).c_str(), fresh ? TRUE : FALSE))
        return true;
    return failWin32();
}

bool touchFile(const WideChar* path) {
    // Creates a missing file empty and keeps the content of an existing one.
    HANDLE h = openOrCreate(osPath(path), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES);
    if (h == INVALID_HANDLE_VALUE)
        return failWin32();
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    bool ok = SetFileTime(h, nullptr, nullptr, &now) != 0;
    if (!ok)
        failWin32();
    CloseHandle(h);
    return ok;
}

bool setFileTime(const WideChar* path, long long mtime) {
    HANDLE h = openForAttributes(osPath(path), FILE_WRITE_ATTRIBUTES, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE)
        return failWin32();
    FILETIME ft = toFileTime(mtime);
    // Sets access and write time alike; the null leaves the creation time as it is.
    bool ok = SetFileTime(h, nullptr, &ft, &ft) != 0;
    if (!ok)
        failWin32();
    CloseHandle(h);
    return ok;
}

bool flushToDisk(FILE* file) {
    // The stream's own buffer must reach the system first, as _commit only writes out what the
    // system already holds.
    if (!file || std::fflush(file) != 0)
        return false;
    return _commit(_fileno(file)) == 0;
}

// Tells whether the last part of path is another name for the entry, typically its short one: for
// "C:\PROGRA~1" the search may find "Program Files", the names differ, and the result is true. A
// missing entry gives false.
bool namesEntryByAlias(const WideChar* path) {
    const std::wstring p = osPath(path);
    if (p.empty() || p.find_first_of(L"*?") != std::wstring::npos)
        return false; // a pattern names no entry
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(p.c_str(), &data);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    FindClose(h);
    const size_t cut = p.find_last_of(L"\\/");
    const wchar_t* last = p.c_str() + (cut == std::wstring::npos ? 0 : cut + 1);
    // The listing gives the entry's own name; letter case is no other name.
    return _wcsicmp(last, data.cFileName) != 0;
}

// Gives only the last part of the short path, or empty text on failure. An entry without a short
// name comes back under its usual one.
BaseString shortNameOf(const WideChar* path) {
    const std::wstring p = osPath(path);
    DWORD size = GetShortPathNameW(p.c_str(), nullptr, 0);
    if (size == 0)
        return BaseString(TY_WIDE(""));
    std::wstring buffer(size, L'\0');
    DWORD n = GetShortPathNameW(p.c_str(), &buffer[0], size);
    // The first call counts the terminator and the second does not, so n reaches size only if the
    // path grew in between.
    if (n == 0 || n >= size)
        return BaseString(TY_WIDE(""));
    buffer.resize(n);
    const size_t cut = buffer.find_last_of(L"\\/");
    return BaseString(buffer.c_str() + (cut == std::wstring::npos ? 0 : cut + 1));
}

BaseString currentFolder() {
    DWORD size = GetCurrentDirectoryW(0, nullptr);
    if (size == 0)
        return BaseString(TY_WIDE("."));
    std::wstring buffer(size, L'\0');
    DWORD n = GetCurrentDirectoryW(size, &buffer[0]);
    if (n == 0 || n >= size)
        return BaseString(TY_WIDE("."));
    buffer.resize(n);
    return BaseString(buffer.c_str());
}

BaseString absolutePath(const WideChar* path) {
    std::wstring p = osPath(path);
    if (p.empty())
        return currentFolder();
    // Given no buffer, _wfullpath allocates one that must be freed. It works on the text alone, so
    // the path need not exist.
    wchar_t* full = _wfullpath(nullptr, p.c_str(), 0);
    if (!full)
        return BaseString(p.c_str());
    BaseString result(full);
    std::free(full);
    return result;
}

bool native::listFolder(FolderListing& listing, const WideChar* folder) {
    std::wstring base = osPath(folder);
    std::wstring pattern = base;
    // A path ending in a colon gets no backslash: "C:*" lists the current folder of that drive,
    // "C:\*" its root. An empty folder becomes "*", the current folder.
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/' &&
        pattern.back() != L':')
        pattern.push_back(L'\\');
    pattern.push_back(L'*');
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(pattern.c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) {
        // An empty drive root has not even "." and "..".
        if (GetLastError() == ERROR_FILE_NOT_FOUND && isFolderPath(base.empty() ? L"." : base))
            return true;
        return failWin32();
    }
    // Closed on every way out: an entry that cannot be stored (out of memory) must not leak
    // the search handle.
    struct Closer {
        HANDLE h;
        ~Closer() { FindClose(h); }
    } closer{h};
    do {
        const wchar_t* name = data.cFileName;
        // The terminators are tested too, so that names such as ".git" or "..a" are kept.
        if ((name[0] == L'.' && name[1] == 0) ||
            (name[0] == L'.' && name[1] == L'.' && name[2] == 0))
            continue;
        listing.add(name, std::wcslen(name),
                    (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    } while (FindNextFileW(h, &data));
    // FindNextFileW returns zero both at the end and on an error; only the last error tells them
    // apart. After an error, entries already added stay in the listing.
    DWORD code = GetLastError();
    if (code != ERROR_NO_MORE_FILES) {
        win32::setErrnoFromWin32(code);
        return false;
    }
    return true;
}

// Two paths lead to the same folder when both numbers agree; the node alone is unique only within
// a volume. On failure both outputs stay unchanged.
bool native::folderIdentity(const WideChar* folder, unsigned long long& device,
                            unsigned long long& node) {
    HANDLE h = openForAttributes(osPath(folder), FILE_READ_ATTRIBUTES, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE)
        return failWin32();
    BY_HANDLE_FILE_INFORMATION info;
    bool ok = GetFileInformationByHandle(h, &info) != 0;
    if (ok) {
        device = info.dwVolumeSerialNumber;
        // The index comes in two 32-bit halves: high 1 and low 2 give 4294967298.
        node = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    } else {
        failWin32();
    }
    CloseHandle(h);
    return ok;
}

namespace {
// What the opaque lock pointer points to: allocated by lockFile, freed by unlockFile, and owner of
// the open handle in between.
struct FileLock {
    HANDLE handle;
};
} // namespace

// Returns null on failure. With wait false, busy then tells a lock held elsewhere from other
// errors.
void* native::lockFile(const WideChar* lockPath, bool wait, bool& busy) {
    busy = false;
    // Everything that can run out of memory comes before the file is opened: a lock taken and
    // then dropped on the way out would stay held, its handle open, for the process's life.
    std::unique_ptr<FileLock> held(new FileLock{INVALID_HANDLE_VALUE});
    std::wstring native = osPath(lockPath);
    // A lock file another account created may not be writable here: a lock is taken on a
    // handle opened for reading just as well.
    HANDLE h = openOrCreate(native, GENERIC_READ | GENERIC_WRITE);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
        h = openOrCreate(native, GENERIC_READ);
    if (h == INVALID_HANDLE_VALUE) {
        failWin32();
        return nullptr;
    }
    // The zeroed offset and the length of 1 lock the first byte, which need not exist, so an empty
    // file will do. unlockFile must name the same range.
    OVERLAPPED where = {};
    // Without LOCKFILE_FAIL_IMMEDIATELY the call waits until the lock is granted.
    DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    if (!LockFileEx(h, flags, 0, 1, 0, &where)) {
        // Read before failWin32 and CloseHandle, while the last error is still that of LockFileEx.
        busy = GetLastError() == ERROR_LOCK_VIOLATION;
        failWin32();
        CloseHandle(h);
        return nullptr;
    }
    held->handle = h;
    return held.release();
}

// Takes a pointer from lockFile once, as it is deleted here; null is ignored. The lock file itself
// stays on disk.
void unlockFile(void* lock) {
    if (!lock)
        return;
    FileLock* held = static_cast<FileLock*>(lock);
    OVERLAPPED where = {};
    // Unlocked explicitly because Windows does not promise how soon a lock goes away once its
    // handle is closed.
    UnlockFileEx(held->handle, 0, 1, 0, &where);
    CloseHandle(held->handle);
    delete held;
}

} // namespace platform
} // namespace tessaly
