// POSIX stand-ins for the C runtime's and Windows' file calls.
#include "host/FolderListing.h"
#include "host/NativeCalls.h"
#include "host/Path.h"
#include "host/platform.h"
#include "host/posix/NativePath.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace tessaly {
namespace platform {

namespace {
thread_local int t_lastErrno = 0;

int fail() {
    t_lastErrno = errno;
    return -1;
}
} // namespace

int lastErrno() {
    return t_lastErrno;
}
void setErrno(int value) {
    t_lastErrno = value;
}

BaseString lastErrorText() {
    if (t_lastErrno == 0)
        return BaseString(TY_WIDE(""));
    return BaseString::fromUtf8(std::strerror(t_lastErrno));
}

namespace {
int accessNative(const char* native, int mode) {
    int how = F_OK;
    if (mode & 2)
        how |= W_OK;
    if (mode & 4)
        how |= R_OK;
    if (::access(native, how) != 0)
        return fail();
    return 0;
}

// The descriptor an open for reading gave when it is a regular file, its size taken; else -1,
// the descriptor closed.
int regularOrClosed(int fd, long long& size) {
    if (fd < 0)
        return fail();
    struct stat st;
    bool stated = ::fstat(fd, &st) == 0;
    if (!stated || !S_ISREG(st.st_mode)) {
        t_lastErrno = stated ? EINVAL : errno;
        ::close(fd);
        return -1;
    }
    size = static_cast<long long>(st.st_size);
    return fd;
}
} // namespace

int native::openFolderHandle(const WideChar* folder) {
    const int fd = ::open(NativePath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd >= 0 ? fd : -1;
}

void native::closeFolderHandle(int handle) {
    ::close(handle);
}

bool native::accessIn(int handle, const WideChar* relative, size_t length, int mode, int& result) {
    // A quoted name would lose its quotes: it takes the whole path.
    if (length == 0 || relative[0] == '"')
        return false;
    int how = F_OK;
    if (mode & 2)
        how |= W_OK;
    if (mode & 4)
        how |= R_OK;
    const NativePath name(relative, length);
    result = ::faccessat(handle, name.c_str(), how, 0) == 0 ? 0 : fail();
    return true;
}

bool native::openRegularIn(int handle, const WideChar* relative, size_t length, long long& size,
                           int& fd) {
    if (length == 0 || relative[0] == '"')
        return false;
    const NativePath name(relative, length);
    fd = regularOrClosed(
        ::openat(handle, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC), size);
    return true;
}

int native::waccess(const WideChar* path, int mode) {
    return accessNative(NativePath(path).c_str(), mode);
}

int native::waccess(const BaseString& path, int mode) {
    return accessNative(NativePath(path.c_str(), path.length()).c_str(), mode);
}

int native::wstat(const WideChar* path, FileStatus& status) {
    struct stat st;
    if (::stat(nativePath(path).c_str(), &st) != 0)
        return fail();
    status.mode = S_ISDIR(st.st_mode) ? ModeFolder : (S_ISREG(st.st_mode) ? ModeRegular : 0);
    status.mtime = static_cast<long long>(st.st_mtime);
    status.size = static_cast<long long>(st.st_size);
    return 0;
}

long long currentTime() {
    return static_cast<long long>(::time(nullptr));
}

FILE* openFile(const WideChar* path, const char* mode) {
    FILE* f = std::fopen(nativePath(path).c_str(), mode);
    if (!f)
        fail();
    return f;
}

int openRegularDescriptor(const WideChar* path, long long& size) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer. A regular file
    // reads the same with it; readDescriptor drops it should the file system say otherwise.
    return regularOrClosed(
        ::open(NativePath(path).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC), size);
}

long readDescriptor(int descriptor, char* buffer, size_t size) {
    bool waits = false;
    for (;;) {
        ssize_t n = ::read(descriptor, buffer, size);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno == EINTR)
            continue;
        // Opened without waiting: a file that would have the read wait is read as it was opened.
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && !waits) {
            waits = true;
            if (::fcntl(descriptor, F_SETFL, 0) == 0) // no other status flag was set
                continue;
        }
        return fail();
    }
}

void closeDescriptor(int descriptor) {
    ::close(descriptor);
}

FILE* openRegularFile(const WideChar* path) {
    long long size = 0;
    int fd = openRegularDescriptor(path, size);
    if (fd < 0)
        return nullptr;
    ::fcntl(fd, F_SETFL, 0); // reads wait for the data again; no other status flag was set
    FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        fail();
        ::close(fd);
        return nullptr;
    }
    // Its readers read in chunks of their own: no stdio buffer between them.
    std::setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

FILE* createNewFile(const WideChar* path) {
    int fd = ::open(nativePath(path).c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        fail();
        return nullptr;
    }
    FILE* f = ::fdopen(fd, "wb");
    if (!f) {
        fail();
        ::close(fd);
        ::unlink(nativePath(path).c_str());
    }
    return f;
}

bool isLink(const WideChar* path) {
    struct stat st;
    return ::lstat(nativePath(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool entryExists(const WideChar* path) {
    struct stat st;
    return ::lstat(nativePath(path).c_str(), &st) == 0;
}

bool linkTarget(const WideChar* path, BaseString& target) {
    if (!isLink(path))
        return false;
    char* resolved = ::realpath(nativePath(path).c_str(), nullptr);
    if (!resolved)
        return fail() == 0;
    target = path::posixToWindows(BaseString::fromUtf8(resolved).text());
    std::free(resolved);
    return true;
}

namespace {
// Opens an existing file (a link to one is followed) or creates it, never through a dangling
// link: the creation is exclusive, and a name that exists but cannot be opened is refused.
int openOrCreate(const std::string& native, int access) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        int fd = ::open(native.c_str(), access | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        fd = ::open(native.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                    0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
        // Taken in between, or a dangling link: look again.
        struct stat st;
        if (::lstat(native.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
            ::stat(native.c_str(), &st) != 0) {
            errno = ELOOP;
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}
} // namespace

bool hardLink(const WideChar* from, const WideChar* to) {
    return ::linkat(AT_FDCWD, nativePath(from).c_str(), AT_FDCWD, nativePath(to).c_str(), 0) == 0 ||
           fail() == 0;
}

FILE* openForAppend(const WideChar* path) {
    int fd = openOrCreate(nativePath(path), O_WRONLY | O_APPEND);
    if (fd < 0) {
        fail();
        return nullptr;
    }
    FILE* f = ::fdopen(fd, "ab");
    if (!f) {
        fail();
        ::close(fd);
    }
    return f;
}

bool removeFile(const WideChar* path) {
    return ::unlink(nativePath(path).c_str()) == 0 || fail() == 0;
}

bool renameReplacing(const WideChar* from, const WideChar* to) {
    return ::rename(nativePath(from).c_str(), nativePath(to).c_str()) == 0 || fail() == 0;
}

bool makeFolder(const WideChar* path) {
    std::string native = nativePath(path);
    if (::mkdir(native.c_str(), 0777) == 0)
        return true;
    int saved = errno;
    struct stat st;
    if (saved == EEXIST && ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return true;
    t_lastErrno = saved;
    return false;
}

bool removeFolder(const WideChar* path) {
    return ::rmdir(nativePath(path).c_str()) == 0 || fail() == 0;
}

bool copyFile(const WideChar* from, const WideChar* to, bool fresh) {
    // The source is looked at through its descriptor: one stat, of the file that is read.
    int in = ::open(nativePath(from).c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return fail() == 0;
    struct stat st;
    if (::fstat(in, &st) != 0) {
        fail();
        ::close(in);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(in);
        t_lastErrno = EISDIR;
        return false;
    }
    // A fresh target is created exclusively: never over an existing file or through a link.
    int how = fresh ? O_EXCL | O_NOFOLLOW : O_TRUNC;
    int out = ::open(nativePath(to).c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC | how, 0666);
    if (out < 0) {
        fail();
        ::close(in);
        return false;
    }
    char buffer[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok)
            break;
    }
    if (!ok)
        fail();
    // The copy keeps the source's modification time, as Windows' CopyFile does.
    if (ok) {
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::futimens(out, times) != 0) {
            fail();
            ok = false;
        }
    }
    ::close(in);
    if (::close(out) != 0 && ok) {
        fail();
        ok = false;
    }
    if (!ok && fresh) {
        int saved = t_lastErrno;
        ::unlink(nativePath(to).c_str()); // the partial copy was this call's own file
        t_lastErrno = saved;
    }
    return ok;
}

bool touchFile(const WideChar* path) {
    int fd = openOrCreate(nativePath(path), O_WRONLY);
    if (fd < 0)
        return fail() == 0;
    bool ok = ::futimens(fd, nullptr) == 0;
    if (!ok)
        fail();
    ::close(fd);
    return ok;
}

bool setFileTime(const WideChar* path, long long mtime) {
    struct timeval times[2];
    times[0].tv_sec = static_cast<time_t>(mtime);
    times[0].tv_usec = 0;
    times[1] = times[0];
    return ::utimes(nativePath(path).c_str(), times) == 0 || fail() == 0;
}

bool flushToDisk(FILE* file) {
    // What is still in the stdio buffer has to reach the descriptor before fsync can keep it.
    if (std::fflush(file) != 0)
        return fail() == 0;
    return ::fsync(fileno(file)) == 0 || fail() == 0;
}

BaseString currentFolder() {
    char buffer[4096];
    if (!::getcwd(buffer, sizeof buffer))
        return BaseString(TY_WIDE("."));
    return BaseString::fromUtf8(buffer);
}

BaseString absolutePath(const WideChar* path) {
    BaseString p(path ? path : TY_WIDE(""));
    if (!path::isRelative(p.text()))
        return p;
    BaseString folder = currentFolder();
    if (p.isEmpty())
        return folder;
    folder.append(WideChar('\\'));
    folder.append(p);
    return folder;
}

bool native::listFolder(FolderListing& listing, const WideChar* folder) {
    std::string native = nativePath(folder);
    DIR* dir = ::opendir(native.empty() ? "." : native.c_str());
    if (!dir)
        return fail() == 0;
    // Closed on every way out: an entry that cannot be stored (out of memory) must not leak the
    // stream and its descriptor.
    struct Closer {
        DIR* dir;
        ~Closer() { ::closedir(dir); }
    } closer{dir};
    int dirFd = ::dirfd(dir);
    while (struct dirent* e = ::readdir(dir)) {
        const char* name = e->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        // The entry's type answers without a call; a file system that gives none, and a link,
        // are asked with a stat.
        bool folder = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
            struct stat st;
            folder = ::fstatat(dirFd, name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        listing.addUtf8(name, std::strlen(name), folder);
    }
    return true;
}

bool native::folderIdentity(const WideChar* folder, unsigned long long& device,
                            unsigned long long& node) {
    struct stat st;
    if (::stat(nativePath(folder).c_str(), &st) != 0)
        return fail() == 0;
    device = static_cast<unsigned long long>(st.st_dev);
    node = static_cast<unsigned long long>(st.st_ino);
    return true;
}

void* native::lockFile(const WideChar* lockPath, bool wait, bool& busy) {
    busy = false;
    // Everything that can run out of memory comes before the file is opened: a lock taken and
    // then dropped on the way out would stay held, its descriptor open, for the process's life.
    std::unique_ptr<int> held(new int(-1));
    std::string native = nativePath(lockPath);
    // A lock file another account created may not be writable here: a lock is taken on a
    // descriptor opened for reading just as well.
    int fd = openOrCreate(native, O_RDWR);
    if (fd < 0 && errno == EACCES)
        fd = openOrCreate(native, O_RDONLY);
    if (fd < 0) {
        fail();
        return nullptr;
    }
    while (::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) {
            busy = errno == EWOULDBLOCK;
            fail();
            ::close(fd);
            return nullptr;
        }
    }
    *held = fd;
    return held.release();
}

void unlockFile(void* lock) {
    if (!lock)
        return;
    int* fd = static_cast<int*>(lock);
    ::flock(*fd, LOCK_UN);
    ::close(*fd);
    delete fd;
}

} // namespace platform
} // namespace tessaly
