/*
 * Gives each test a server root of its own in the temporary folder and points the static directory
 * settings of kxOrvDir at it, so that library code finds the test's files. Helpers take names
 * relative to that root and with "/". path() turns them into library paths, nativePath() into host
 * paths, and the file helpers build on one or the other. Since the directory settings are shared,
 * a second server made while the first lives takes them over. WarningCapture works in a similar
 * way on the shared warning sink and puts the former one back.
 */
#include "support/TestServer.h"

#include "host/Path.h"
#include "host/TempNames.h"
#include "host/kxFile.h"
#include "host/platform.h"
#include "packaging/packageutils.h"
#include "tessaly/kxOrvDir.h"

#include <mutex>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace tessaly {

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BaseString and not move into test. A null string prints without quotes and an empty one as "",
// which keeps the two apart in failure messages.
void PrintTo(const BaseString& s, std::ostream* os) {
    if (s.isNull())
        *os << "(null)";
    else
        *os << '"' << s.toUtf8() << '"';
}

namespace test {

BaseString W(const char* utf8) {
    return BaseString::fromUtf8(utf8);
}
BaseString W(const std::string& utf8) {
    return BaseString::fromUtf8(utf8);
}
std::string U8(const BaseString& wide) {
    return wide.toUtf8();
}
std::string U8(const WideChar* wide) {
    return wide ? BaseString(wide).toUtf8() : "(null)";
}

// Goes through u8path because a plain std::string would be read in the active code page on
// Windows, and names outside ASCII would miss their files.
static fs::path native(const std::string& s) {
    return fs::u8path(s);
}

TestServer::TestServer() {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    std::ostringstream name;
    // The random number keeps test processes running side by side apart, the counter the servers
    // within one process. std::hex stays set on the stream, so std::dec is needed to write the
    // tenth server as 10 and not as a.
    name << "tytest-" << std::hex << rd() << "-" << std::dec << ++counter;
    fs::path dir = fs::temp_directory_path() / name.str();
    fs::create_directories(dir / "apps");
    m_native = dir.u8string();
    // Has to follow the assignment of m_native, which root() reads.
    kxOrvDir::SetDirectory(kxOrvDir::ServerRoot, root().text());
}

// Resets more than the constructor set: tests may have changed the other directories, and
// DriveServer maps a drive. Left in place, these would leak into the next test of the same
// process.
TestServer::~TestServer() {
    kxOrvDir::SetDirectory(kxOrvDir::ServerRoot, nullptr);
    kxOrvDir::SetDirectory(kxOrvDir::WorkDirectory, nullptr);
    kxOrvDir::SetDirectory(kxOrvDir::PerlInterpreter, nullptr);
    kxOrvDir::SetDirectory(kxOrvDir::GlobalsDirectory, nullptr);
    kxOrvDir::ClearDriveMap();
    std::error_code ignored;
    // The overload with an error code is used because a filesystem_error thrown out of a
    // destructor would end the program.
    fs::remove_all(native(m_native), ignored);
}

BaseString TestServer::path(const std::string& relative) const {
    std::string r = relative;
    // Only the relative part is converted and the root stays as the host wrote it: with a root of
    // /tmp/x, "apps/a/b" gives /tmp/x\apps\a\b.
    for (char& c : r)
        if (c == '/')
            c = '\\';
    return W(m_native + "\\" + r);
}

std::string TestServer::nativePath(const std::string& relative) const {
    // An absolute name on the right of the / operator would replace the root, so relative must not
    // begin with a slash. make_preferred changes the separators on Windows and nothing on POSIX
    // hosts.
    return (native(m_native) / native(relative)).make_preferred().u8string();
}

void TestServer::addPackage(const std::string& id, const std::string& config) {
    makeFolder("apps/" + id);
    writeFile("apps/" + id + "/package.conf", config);
}

// Writes or deletes the marker file directly, so no event command of the package runs. Switching
// off a package that has no marker is harmless, as remove() ignores errors.
void TestServer::setActive(const std::string& id, bool on) {
    if (on)
        writeFile("apps/" + id + "/.active", "format\t100\nstatus\tactivated\ndate\t1\n");
    else
        remove("apps/" + id + "/.active");
}

void TestServer::setEmbedded(const std::string& id, bool on) {
    if (on)
        writeFile("apps/" + id + "/.embedded", "format\t100\nstatus\tembedded\ndate\t1\n");
    else
        remove("apps/" + id + "/.embedded");
}

void TestServer::writeFile(const std::string& relative, const std::string& bytes) const {
    fs::path p = native(nativePath(relative));
    // An ofstream creates no folders, so the parents come first. Binary mode keeps the bytes as
    // given; text mode on Windows would turn "\n" into "\r\n".
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

void TestServer::appendFile(const std::string& relative, const std::string& bytes) const {
    fs::path p = native(nativePath(relative));
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::app);
    out << bytes;
}

// A missing file reads as an empty string; use exists() where the difference matters.
std::string TestServer::readFile(const std::string& relative) const {
    std::ifstream in(native(nativePath(relative)), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> TestServer::readLines(const std::string& relative) const {
    return SplitLines(readFile(relative));
}

std::string Backslashed(std::string text) {
    for (char& c : text)
        if (c == '/')
            c = '\\';
    return text;
}

std::string AliasPath(const std::string& libraryPath) {
    return U8(packageutils::NativePath(W(libraryPath)));
}

std::vector<std::string> AliasAccessLines() {
    if (path::nativeStyle() == path::Style::Windows)
        return {"Order allow,deny", "Allow from all"};
    return {"Require all granted"};
}

std::vector<std::string> ReadPieces(const BaseString& path, size_t size) {
    kxFile file;
    std::vector<std::string> out;
    if (!file.Open(path, kxFile::ModeRead, kxFile::EncodingText, true))
        return out;
    std::vector<WideChar> buffer(size);
    size_t count;
    // AtEOF is asked before each read, and a null answer ends the loop too. The piece's length is
    // taken from count, not from a terminator in the buffer.
    while (!file.AtEOF() && file.ReadString(buffer.data(), size, count))
        out.push_back(U8(BaseString(buffer.data(), count)));
    return out;
}

// A final line end adds no empty line, but empty lines in between are kept: "a\r\n\nb\n" gives
// "a", "" and "b". Empty text gives no lines.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        // For a last line without a line end this steps past the size, which ends the loop: "ab"
        // has end 2 and start becomes 3.
        start = end + 1;
    }
    return lines;
}

bool TestServer::exists(const std::string& relative) const {
    std::error_code ec;
    return fs::exists(native(nativePath(relative)), ec);
}

std::vector<std::string> TestServer::temporaries(const std::string& relative) const {
    std::vector<std::string> names;
    std::error_code ec;
    // With an error code, a folder that cannot be opened yields the end iterator, hence an empty
    // list and no exception.
    for (const auto& entry : fs::directory_iterator(native(nativePath(relative)), ec)) {
        std::string name = entry.path().filename().u8string();
        if (tempnames::isTemporaryName(W(name).text()))
            names.push_back(name);
    }
    return names;
}

std::vector<std::string> TestServer::aliasTemporaries() const {
    std::vector<std::string> names = temporaries("apps");
    // The folder is put before the name so that a failure message shows which of the two places
    // held the file.
    for (const std::string& name : temporaries("apps/.tessaly"))
        names.push_back(".tessaly/" + name);
    if (exists("apps/pkgalias.conf.tmp"))
        names.push_back("pkgalias.conf.tmp");
    return names;
}

bool TestServer::isFolder(const std::string& relative) const {
    std::error_code ec;
    return fs::is_directory(native(nativePath(relative)), ec);
}

void TestServer::makeFolder(const std::string& relative) const {
    fs::create_directories(native(nativePath(relative)));
}

void TestServer::remove(const std::string& relative) const {
    std::error_code ec;
    // Takes a file or a whole folder tree; a missing target counts as done.
    fs::remove_all(native(nativePath(relative)), ec);
}

long long TestServer::modificationTime(const std::string& relative) const {
    platform::FileStatus status;
    if (platform::wstat(path(relative), status) != 0)
        return -1;
    return status.mtime;
}

void TestServer::setModificationTime(const std::string& relative, long long time) const {
    platform::setFileTime(path(relative), time);
}

WarningCapture::WarningCapture() {
    // The sink keeps this object's address, so it must be replaced before the object goes.
    // Captures can nest if they end in reverse order, since each one restores the sink it found.
    m_previous = Exception::setWarningSink([this](const BaseString& text) {
        // One lock for all captures, as several threads may warn at once. The reading methods take
        // no lock, so call them when no other thread can still warn.
        static std::mutex lock;
        std::lock_guard<std::mutex> hold(lock);
        m_warnings.push_back(text.toUtf8());
    });
}

WarningCapture::~WarningCapture() {
    Exception::setWarningSink(m_previous);
}

bool WarningCapture::contains(const std::string& fragment) const {
    for (const std::string& w : m_warnings)
        if (w.find(fragment) != std::string::npos)
            return true;
    return false;
}

std::vector<std::string> Lines(const Exception& e) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < e.getMessageCount(); ++i)
        lines.push_back(e.getMessage(i).toUtf8());
    return lines;
}

} // namespace test
} // namespace tessaly
