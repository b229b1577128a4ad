// The server version. The version cache and the settings cache of orvane/core live as long as
// the process, so every scenario runs in a fresh process of its own (a death test that is
// expected to exit with 0).
#include "discovery/DiscoveryTest.h"

#include "packaging/packageutils.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace tessaly {
namespace {

using test::U8;
using test::W;

// Collects the failures of a scenario; they go to standard error, which the death test shows.
class Checks {
public:
    void equal(const std::string& actual, const std::string& expected, const char* what) {
        if (actual != expected) {
            std::fprintf(stderr, "%s: got \"%s\", expected \"%s\"\n", what, actual.c_str(),
                         expected.c_str());
            ++m_failures;
        }
    }
    void isTrue(bool condition, const char* what) {
        if (!condition) {
            std::fprintf(stderr, "%s\n", what);
            ++m_failures;
        }
    }
    int failures() const { return m_failures; }

private:
    int m_failures = 0;
};

std::string version() {
    return U8(packageutils::GetTYVersion());
}

// Stands for a settings query of the core package that now answers differently.
void storeCoreVersion(const std::string& value) {
    CPackage core(TY_WIDE("orvane/core"));
    Array<CPackage::NameValue_Tag> records;
    CPackage::NameValue_Tag& record = records.addNew();
    record.name = TY_WIDE("version");
    record.value = W(value);
    CPackage::SettingsCache access;
    access.Populate(&core, CPackage::KeywordVersion, CPackage::KeywordNone, records);
}

// Runs scenario(server, checks) in this process and ends it with the number of failures.
template <class Scenario> void runAndExit(Scenario scenario) {
    int failures = 0;
    {
        test::TestServer server;
        test::WarningCapture warnings;
        Checks checks;
        scenario(server, checks, warnings);
        failures = checks.failures();
    }
    std::fflush(stderr);
    std::exit(failures == 0 ? 0 : 1);
}

#define EXPECT_SCENARIO(scenario)                                                                  \
    EXPECT_EXIT(runAndExit(scenario), ::testing::ExitedWithCode(0), "")

class ServerVersion : public ::testing::Test {
protected:
    // A fresh process for each scenario, whatever ran before in this one.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ServerVersion, FirstVersionIsKept) {
    EXPECT_SCENARIO([](test::TestServer& server, Checks& checks, test::WarningCapture&) {
        // Neither activated nor embedded; only the first version line counts.
        server.addPackage("orvane/core", "name Core\nversion 5.2.1 build 7\nversion 9.9\n");
        checks.equal(version(), "5.2.1 build 7", "first call");
        checks.equal(version(), "5.2.1 build 7", "second call");
        server.writeFile("apps/orvane/core/package.conf", "version 6.0\n");
        checks.equal(version(), "5.2.1 build 7", "after the file changed");
        // Kept by the version cache itself, whatever the settings say now.
        storeCoreVersion("7.0");
        checks.equal(version(), "5.2.1 build 7", "after the settings changed");
    });
}

TEST_F(ServerVersion, LongVersionsAreCut) {
    const std::string digits = "123456789012345678901234567890";
    for (size_t length : {22u, 23u, 24u, 30u}) {
        const std::string text = digits.substr(0, length);
        const std::string expected = digits.substr(0, std::min<size_t>(length, 23));
        EXPECT_SCENARIO([&](test::TestServer& server, Checks& checks, test::WarningCapture&) {
            server.addPackage("orvane/core", "version " + text + "\n");
            checks.equal(version(), expected, "first call");
            checks.equal(version(), expected, "second call");
        }) << "length "
           << length;
    }
}

TEST_F(ServerVersion, EmptyUntilAVersionIsFound) {
    struct Case {
        const char* what;
        const char* config; // null: no core package; "/": package.conf is a folder
    } cases[] = {
        {"no core package", nullptr},
        {"no version line", "name Core\nvendor Orvane\n"},
        {"version without a value", "version\nversion   # later\n"},
        {"configuration is a folder", "/"},
    };
    for (const Case& c : cases) {
        EXPECT_SCENARIO([&](test::TestServer& server, Checks& checks,
                            test::WarningCapture& warnings) {
            if (c.config && std::string(c.config) == "/")
                server.makeFolder("apps/orvane/core/package.conf");
            else if (c.config)
                server.addPackage("orvane/core", c.config);
            checks.equal(version(), "", "first call");
            checks.equal(version(), "", "second call");
            if (!c.config || std::string(c.config) == "/")
                checks.isTrue(warnings.contains("Package name: orvane/core"),
                              "the settings query warns about the core package");
            // While empty, every call asks again, and the first answer with a value is kept.
            storeCoreVersion("");
            checks.equal(version(), "", "empty value stored");
            storeCoreVersion("4.1");
            checks.equal(version(), "4.1", "after a version appeared");
            storeCoreVersion("4.2");
            checks.equal(version(), "4.1", "later");
        }) << c.what;
    }
}

TEST_F(ServerVersion, SinkMayAskAgainFromAnotherThread) {
    // The warning about the missing core package is given without the version lock held: a
    // sink that waits for another thread asking for the version does not wait for ever.
    EXPECT_SCENARIO([](test::TestServer& server, Checks& checks, test::WarningCapture&) {
        std::atomic<int> finished(0);
        std::atomic<int> calls(0);
        Exception::WarningSink previous = Exception::setWarningSink([&](const BaseString&) {
            if (calls++ > 0)
                return;
            std::thread other([&] {
                packageutils::GetTYVersion();
                ++finished;
            });
            for (int i = 0; i < 1000 && finished == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (finished == 0) {
                std::fprintf(stderr, "the version lock was held while the sink ran\n");
                std::fflush(stderr);
                std::_Exit(1); // the other thread can never finish
            }
            other.join();
        });
        checks.equal(version(), "", "no core package");
        Exception::setWarningSink(previous);
        checks.isTrue(finished == 1, "the sink's thread asked for the version");
        server.addPackage("orvane/core", "version 3.1\n");
        storeCoreVersion("3.1");
        checks.equal(version(), "3.1", "after the core package appeared");
    });
}

} // namespace
} // namespace tessaly
