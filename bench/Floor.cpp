/*
 * Reads, writes and replaces files and runs a program through direct POSIX calls, with a failed
 * call reported as false. The three writers share one loop for partial writes and count a failed
 * close as a failure. The two readers differ in their buffer: one sizes the caller's string from
 * the file, the other fills a buffer that outlives the call.
 */
#include "Floor.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tessaly {
namespace bench {
namespace machine {

namespace {

// A write may take only part of the bytes, so the loop goes on from what was taken; an interrupted
// call is repeated.
bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

bool readWhole(const std::string& path, std::string& data) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    // One byte more than the size, so that the read that finds the end needs no second buffer.
    data.resize(static_cast<size_t>(st.st_size) + 1);
    size_t done = 0;
    for (;;) {
        // A 10-byte file gets 11 bytes: the first read returns 10, the second has room for one and
        // returns 0. Only a file longer than fstat reported gets here with a full buffer.
        if (done == data.size())
            data.resize(data.size() * 2);
        ssize_t n = ::read(fd, &data[done], data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Cuts off the spare room; after a read error the part read so far stays in data.
            data.resize(done);
            ::close(fd);
            return n == 0;
        }
        done += static_cast<size_t>(n);
    }
}

bool readKept(const std::string& path, KeptBuffer& buffer) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    buffer.size = 0;
    for (;;) {
        // Growth comes before the read, because a read into no room would return 0 and pass for
        // the end of the file.
        if (buffer.size == buffer.capacity) {
            const size_t grown = buffer.capacity ? buffer.capacity * 2 : 65536;
            std::unique_ptr<char[]> bigger(new char[grown]);
            std::memcpy(bigger.get(), buffer.bytes.get(), buffer.size);
            buffer.bytes = std::move(bigger);
            buffer.capacity = grown;
        }
        ssize_t n = ::read(fd, buffer.bytes.get() + buffer.size, buffer.capacity - buffer.size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            return n == 0;
        }
        buffer.size += static_cast<size_t>(n);
    }
}

bool replaceDurably(const std::string& path, const std::string& bytes) {
    const std::string temp = path + ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
    // Close stands first so that it runs even after a failed write or fsync.
    ok = ::close(fd) == 0 && ok;
    // The rename waits for every earlier step, so after a failure path keeps its old content.
    return ok && ::rename(temp.c_str(), path.c_str()) == 0;
}

bool appendDurably(const std::string& path, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

bool writePlain(const std::string& path, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, bytes);
    return ::close(fd) == 0 && ok;
}

bool spawnAndWait(const char* program) {
    char* argv[] = {const_cast<char*>(program), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0)
        return false;
    int status = 0;
    // Only an interrupted wait is repeated.
    while (::waitpid(pid, &status, 0) != pid)
        if (errno != EINTR)
            return false;
    // A program ended by a signal has no exit code and counts as failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace machine
} // namespace bench
} // namespace tessaly
