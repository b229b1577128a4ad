// Shared test fixtures: a temporary server root per test, text helpers and warning capture.
#pragma once

#include "host/Faults.h"
#include "tessaly/BaseString.h"
#include "tessaly/Exception.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace tessaly {

void PrintTo(const BaseString& s, std::ostream* os);

namespace test {

// Wide text from UTF-8, and back.
BaseString W(const char* utf8);
BaseString W(const std::string& utf8);
std::string U8(const BaseString& wide);
std::string U8(const WideChar* wide);

// A temporary server root: <temp>/<unique>/ holding apps/. Directory type 0 points at it while
// the object lives; everything below it is removed at the end.
class TestServer {
public:
    TestServer();
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // The root as the library sees it (the native folder) and as a native path.
    BaseString root() const { return W(m_native); }
    const std::string& nativeRoot() const { return m_native; }
    // A library path below the root: root + "\" + relative ("/" becomes "\").
    BaseString path(const std::string& relative) const;
    std::string nativePath(const std::string& relative) const;
    // The package folder of an id, as the library forms it.
    BaseString packagePath(const std::string& id) const { return path("apps/" + id); }

    // Creates apps/<id> and writes its package.conf.
    void addPackage(const std::string& id, const std::string& config);
    void setActive(const std::string& id, bool on = true);
    void setEmbedded(const std::string& id, bool on = true);

    void writeFile(const std::string& relative, const std::string& bytes) const;
    void appendFile(const std::string& relative, const std::string& bytes) const;
    std::string readFile(const std::string& relative) const;
    std::vector<std::string> readLines(const std::string& relative) const;
    bool exists(const std::string& relative) const;
    bool isFolder(const std::string& relative) const;
    // Names of the library's temporary files directly in a folder (none when it is missing).
    std::vector<std::string> temporaries(const std::string& relative) const;
    // Those the alias file's updates may leave: in apps and in the library's folder apps/.tessaly.
    std::vector<std::string> aliasTemporaries() const;
    void makeFolder(const std::string& relative) const;
    void remove(const std::string& relative) const;
    long long modificationTime(const std::string& relative) const;
    void setModificationTime(const std::string& relative, long long time) const;

private:
    std::string m_native;
};

// Test base: a fresh server root, fault hooks cleared before and after.
class ServerTest : public ::testing::Test {
protected:
    ServerTest() { host::Faults::clear(); }
    ~ServerTest() override { host::Faults::clear(); }
    TestServer server;
};

// Collects warnings while it lives.
class WarningCapture {
public:
    WarningCapture();
    ~WarningCapture();
    const std::vector<std::string>& warnings() const { return m_warnings; }
    size_t count() const { return m_warnings.size(); }
    bool contains(const std::string& fragment) const;

private:
    std::vector<std::string> m_warnings;
    Exception::WarningSink m_previous;
};

// The text with every "/" turned into "\\", as the library writes paths.
std::string Backslashed(std::string text);

// An alias-file entry as the host writes it: the folder (a library path) in the form the web
// server reads, and the access lines of its <Directory> section.
std::string AliasPath(const std::string& libraryPath);
std::vector<std::string> AliasAccessLines();

// Lines of a text, without their line ends (LF or CRLF).
std::vector<std::string> SplitLines(const std::string& text);

// Every piece kxFile's wide reader hands over for a buffer of size units, in UTF-8, read until
// AtEOF or a null answer; none when the file cannot be opened.
std::vector<std::string> ReadPieces(const BaseString& path, size_t size);

// The message lines of an exception in UTF-8.
std::vector<std::string> Lines(const Exception& e);

} // namespace test
} // namespace tessaly

// Expects statement to throw a tessaly::Exception whose first line equals first.
#define EXPECT_TY_THROW_FIRST(statement, first)                                                    \
    do {                                                                                           \
        bool thrown_ = false;                                                                      \
        try {                                                                                      \
            statement;                                                                             \
        } catch (const ::tessaly::Exception& e_) {                                                 \
            thrown_ = true;                                                                        \
            ASSERT_GE(e_.getMessageCount(), 1u);                                                   \
            EXPECT_EQ(::tessaly::test::U8(e_.getMessage(0)), std::string(first));                  \
        }                                                                                          \
        EXPECT_TRUE(thrown_) << "expected a tessaly::Exception";                                   \
    } while (0)
