/*
 * Builds a throwaway server root on disk, points the library at it and fills it with packages. The
 * root's path is kept as one UTF-8 string, from which come both the forward-slash paths given to
 * the file system and the backslash paths given to the library.
 */
#include "BenchSupport.h"

#include "tessaly/kxOrvDir.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace tessaly {
namespace bench {

BaseString W(const std::string& utf8) {
    return BaseString::fromUtf8(utf8);
}

BenchRoot::BenchRoot(const std::string& name) {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    std::ostringstream folder;
    // The random number keeps processes apart, the counter the roots of one process, even under
    // the same name.
    folder << "tybench-" << std::hex << rd() << std::dec << "-" << ++counter << "-" << name;
    fs::path dir = fs::temp_directory_path() / folder.str();
    fs::create_directories(dir / "apps");
    m_native = dir.u8string();
}

BenchRoot::~BenchRoot() {
    std::error_code ignored;
    // With the error code, a failed removal doesn't throw out of the destructor.
    fs::remove_all(fs::u8path(m_native), ignored);
}

void BenchRoot::use() const {
    kxOrvDir::SetDirectory(kxOrvDir::ServerRoot, W(m_native).text());
}

BaseString BenchRoot::path(const std::string& relative) const {
    std::string r = relative;
    for (char& c : r)
        if (c == '/')
            c = '\\';
    return W(m_native + "\\" + r);
}

void BenchRoot::makeFolder(const std::string& relative) const {
    fs::create_directories(fs::u8path(nativePath(relative)));
}

void BenchRoot::writeFile(const std::string& relative, const std::string& bytes) const {
    std::ofstream out(fs::u8path(nativePath(relative)), std::ios::binary | std::ios::trunc);
    out << bytes;
    // A failed open shows here too, since the stream stays in its failed state.
    if (!out)
        throw std::runtime_error("cannot write " + relative);
}

void BenchRoot::addPackage(const std::string& id, const std::string& config) const {
    // The folder must come first: writeFile creates no parents.
    makeFolder("apps/" + id);
    writeFile("apps/" + id + "/package.conf", config);
}

} // namespace bench
} // namespace tessaly
