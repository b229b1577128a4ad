// The floor of the whole-process benchmark: what validate, list --state all and requires --tree
// print for a generated server root, with the least reads that give it (each package.conf read
// once into a kept buffer, one access per declared path, one faccessat per listed package), and
// the generator of those roots.
//
//   process_floor generate ROOT N [flat] N packages below ROOT/apps (flat: none requires another)
//   process_floor validate ROOT         the problems of every package (none for a generated root)
//   process_floor list ROOT             every package's id, in the iterator's order
//   process_floor requires-tree ROOT ID the requirement tree of ID
//   process_floor true                  returns at once: the start-up of a C++ program linked to
//                                       the shared C++ runtime, as the tool is
//   process_floor peak PROGRAM ARG...   runs the program, its output thrown away, and prints its
//                                       exit code and peak resident set in kB (started from this
//                                       small process, so the figure is the program's own)
#include "../FolderTest.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Standard output through one buffer, written in large pieces.
class Output {
public:
    ~Output() { flush(); }
    void line(const std::string& text) {
        m_buffer.append(text).push_back('\n');
        if (m_buffer.size() >= 1 << 16)
            flush();
    }
    void flush() {
        size_t done = 0;
        while (done < m_buffer.size()) {
            ssize_t n = ::write(1, m_buffer.data() + done, m_buffer.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                std::exit(2);
            done += static_cast<size_t>(n);
        }
        m_buffer.clear();
    }

private:
    std::string m_buffer;
};

// The whole file into a buffer kept from one file to the next.
class Reader {
public:
    bool read(int dirFd, const char* path) {
        int fd = ::openat(dirFd, path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        m_size = 0;
        for (;;) {
            if (m_size == m_capacity) {
                const size_t grown = m_capacity ? m_capacity * 2 : 65536;
                std::unique_ptr<char[]> bigger(new char[grown]);
                std::memcpy(bigger.get(), m_bytes.get(), m_size);
                m_bytes = std::move(bigger);
                m_capacity = grown;
            }
            ssize_t n = ::read(fd, m_bytes.get() + m_size, m_capacity - m_size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ::close(fd);
                return n == 0;
            }
            m_size += static_cast<size_t>(n);
        }
    }
    const char* begin() const { return m_bytes.get(); }
    const char* end() const { return m_bytes.get() + m_size; }

private:
    std::unique_ptr<char[]> m_bytes;
    size_t m_capacity = 0, m_size = 0;
};

// The folders of a folder, not hidden, sorted (byte order is the iterator's order for the names
// the generator writes). Takes the descriptor.
void folders(int dirFd, std::vector<std::string>& names) {
    names.clear();
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    while (struct dirent* e = ::readdir(dir))
        if (e->d_name[0] != '.' && isFolder(::dirfd(dir), e))
            names.emplace_back(e->d_name);
    ::closedir(dir);
    std::sort(names.begin(), names.end());
}

// Every package with a package.conf, in order: visit(vendorFd, vendor, package).
template <class Visit> bool eachPackage(const std::string& root, Visit visit) {
    const int apps = ::open((root + "/apps").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (apps < 0)
        return false;
    std::vector<std::string> vendors, packages;
    std::string path;
    folders(::dup(apps), vendors);
    for (const std::string& vendor : vendors) {
        const int vendorFd = ::openat(apps, vendor.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (vendorFd < 0)
            continue;
        folders(::dup(vendorFd), packages);
        for (const std::string& package : packages) {
            path.assign(package).append("/package.conf");
            if (::faccessat(vendorFd, path.c_str(), R_OK, 0) == 0)
                visit(vendorFd, vendor, package);
        }
        ::close(vendorFd);
    }
    ::close(apps);
    return true;
}

// The lines of package.conf as (keyword, rest, depth): blanks skipped, comments dropped, the
// rest cut at "#" and trailing blanks; depth counts open tag blocks.
template <class Line> void eachLine(const char* p, const char* end, Line line) {
    int depth = 0;
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
        const char* e = nl ? nl : end;
        while (p < e && (*p == ' ' || *p == '\t'))
            ++p;
        if (p < e && *p != '#') {
            if (*p == '<') {
                if (p + 1 < e && p[1] == '/')
                    --depth;
                else
                    ++depth;
            } else {
                const char* k = p;
                while (k < e && *k != ' ' && *k != '\t')
                    ++k;
                const char* r = k;
                while (r < e && (*r == ' ' || *r == '\t'))
                    ++r;
                const char* re = e;
                if (const char* hash = r < re ? static_cast<const char*>(std::memchr(
                                                    r, '#', static_cast<size_t>(re - r)))
                                              : nullptr)
                    re = hash;
                while (re > r && (re[-1] == ' ' || re[-1] == '\t' || re[-1] == '\r'))
                    --re;
                line(std::string(p, k), r, re, depth);
            }
        }
        p = nl ? nl + 1 : end;
    }
}

// The first word of [p, end) and what follows it.
std::pair<std::string, std::string> word(const char* p, const char* end) {
    const char* w = p;
    while (w < end && *w != ' ' && *w != '\t')
        ++w;
    const char* rest = w;
    while (rest < end && (*rest == ' ' || *rest == '\t'))
        ++rest;
    return {std::string(p, w), std::string(rest, end)};
}

std::string withPackage(std::string value, const std::string& folder) {
    for (size_t at; (at = value.find("$(package)")) != std::string::npos;)
        value.replace(at, 10, folder);
    return value;
}

int validate(const std::string& root) {
    Output out;
    Reader reader;
    bool allValid = true;
    std::string id, folder, message;
    eachPackage(root, [&](int vendorFd, const std::string& vendor, const std::string& package) {
        id.assign(vendor).append("/").append(package);
        folder.assign(root).append("/apps/").append(id);
        if (!reader.read(vendorFd, (package + "/package.conf").c_str())) {
            out.line(id + ": package.conf cannot be read");
            allValid = false;
            return;
        }
        int names = 0, vendors = 0, versions = 0, xmls = 0;
        std::vector<std::string> paths;
        eachLine(reader.begin(), reader.end(),
                 [&](const std::string& keyword, const char* r, const char* re, int depth) {
                     if (depth == 0) {
                         names += keyword == "name";
                         vendors += keyword == "vendor";
                         versions += keyword == "version";
                         if (keyword == "xml") {
                             ++xmls;
                             paths.push_back(std::string(r, re));
                         } else if (keyword == "perl" || keyword == "java" ||
                                    keyword == "vbscript") {
                             paths.push_back(word(r, re).second);
                         } else if (keyword == "data") {
                             paths.push_back(std::string(r, re));
                         }
                     } else if (depth == 1 && keyword == "location") {
                         paths.push_back(std::string(r, re));
                     }
                 });
        if (names != 1 || vendors != 1 || versions != 1 || xmls > 1) {
            out.line(id + ": name, vendor and version once each, xml at most once");
            allValid = false;
        }
        for (const std::string& path : paths) {
            const std::string native = withPackage(path, folder);
            if (::access(native.c_str(), F_OK) != 0) {
                out.line(id + ": path does not exist: " + native);
                allValid = false;
            }
        }
    });
    return allValid ? 0 : 1;
}

int list(const std::string& root) {
    Output out;
    std::string id;
    eachPackage(root, [&](int, const std::string& vendor, const std::string& package) {
        out.line(id.assign(vendor).append("/").append(package));
    });
    return 0;
}

// The ids a package's top-level require lines name, in file order.
void required(const std::string& root, const std::string& id, Reader& reader,
              std::vector<std::string>& ids) {
    ids.clear();
    if (!reader.read(AT_FDCWD, (root + "/apps/" + id + "/package.conf").c_str()))
        return;
    eachLine(reader.begin(), reader.end(),
             [&](const std::string& keyword, const char* r, const char* re, int depth) {
                 if (depth == 0 && keyword == "require")
                     ids.push_back(word(r, re).first);
             });
}

int requiresTree(const std::string& root, const std::string& rootId) {
    Output out;
    Reader reader;
    std::set<std::string> met;
    std::vector<std::pair<std::string, size_t>> pending = {{rootId, 0}};
    std::vector<std::string> children;
    while (!pending.empty()) {
        auto [id, level] = pending.back();
        pending.pop_back();
        const bool before = !met.insert(id).second;
        out.line(std::string(2 * level, ' ') + id + (before ? " (*)" : ""));
        if (before || level >= 40)
            continue;
        required(root, id, reader, children);
        for (auto child = children.rbegin(); child != children.rend(); ++child)
            pending.emplace_back(*child, level + 1);
    }
    return 0;
}

std::string idOf(long i) {
    return "v" + std::to_string(i / 1000) + "/p" + std::to_string(i);
}

void writeFile(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f)) {
        std::perror(path.c_str());
        std::exit(2);
    }
}

void makeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
        std::perror(path.c_str());
        std::exit(2);
    }
}

// 17 lines, four declared paths that exist, and package i requiring 2i+1 and 2i+2 where those
// exist (a comment line in place of each that does not).
int generate(const std::string& root, long n, bool flat) {
    makeFolder(root);
    makeFolder(root + "/apps");
    for (long v = 0; v * 1000 < n; ++v)
        makeFolder(root + "/apps/v" + std::to_string(v));
    for (long i = 0; i < n; ++i) {
        const std::string folder = root + "/apps/" + idOf(i);
        makeFolder(folder);
        for (const char* sub : {"/lib", "/classes", "/data", "/doc"})
            makeFolder(folder + sub);
        writeFile(folder + "/doc/index.html", "<html></html>\n");
        const std::string k = std::to_string(i);
        std::string text = "# generated package " + k + "\n";
        text += "name Package " + k + "\n";
        text += "vendor Vendor " + std::to_string(i / 1000) + "\n";
        text += "version 1." + std::to_string(i % 10) + ".0\n";
        text += "# the paths it declares, below its folder\n";
        text += "perl lib $(package)/lib\n";
        text += "java classes $(package)/classes\n";
        text += "data $(package)/data\n";
        text += "<helpdoc>\n    title Guide " + k + "\n    location $(package)/doc/index.html\n";
        text += "</helpdoc>\n";
        text += "setenv GEN_HOME_" + k + " $(package)\n";
        text += "appendenv PATH $(package)/bin\n";
        for (long r = 2 * i + 1; r <= 2 * i + 2; ++r)
            text +=
                r < n && !flat ? "require " + idOf(r) + " 1.0\n" : "# no package " + idOf(r) + "\n";
        text += "# end of package " + k + "\n";
        writeFile(folder + "/package.conf", text);
    }
    return 0;
}

int peak(char** argv) {
    const pid_t pid = ::fork();
    if (pid < 0)
        return 2;
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage;
    while (::wait4(pid, &status, 0, &usage) != pid)
        if (errno != EINTR)
            return 2;
    std::printf("%d %ld\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "generate" && (argc == 4 || (argc == 5 && std::strcmp(argv[4], "flat") == 0)))
        return generate(argv[2], std::atol(argv[3]), argc == 5);
    if (command == "validate" && argc == 3)
        return validate(argv[2]);
    if (command == "list" && argc == 3)
        return list(argv[2]);
    if (command == "true" && argc == 2)
        return 0;
    if (command == "peak" && argc >= 3)
        return peak(argv + 2);
    if (command == "requires-tree" && argc == 4)
        return requiresTree(argv[2], argv[3]);
    std::fprintf(stderr,
                 "usage: process_floor generate ROOT N [flat] | validate ROOT | list ROOT | "
                 "requires-tree ROOT ID | peak PROGRAM ARG...\n");
    return 2;
}
