// A process killed at any file operation of an activation, embedding or uninstall leaves every
// marker and the alias file either as before or as after, never cut short, and running the same
// operation again completes it. The helper stops itself just before its Nth file operation, for
// N = 1, 2, ... until the operation completes without reaching N.
#include "support/Operations.h"
#include "support/ProcessSupport.h"

#include <fstream>
#include <iostream>
#include <iterator>

namespace tessaly {
namespace {

using test::run;
using test::U8;
using test::W;

const char* const Target = "crash/pkg";
const char* const Bystander = "crash/keep";
const unsigned long Killed = 77;
const long long MaximumKillPoints = 2000;

struct Files {
    bool active = false, embedded = false;
    std::string activeText, embeddedText, alias, bystander;
};

struct CrashCase {
    const char* what;
    std::vector<std::string> setup; // operations on the target before the one under test
    std::string operation;
};

class CrashSafety : public test::DriveServer {
protected:
    void prepare(const CrashCase& c) {
        server.remove("apps");
        server.makeFolder("apps");
        addEventPackage(Target);
        addEventPackage(Bystander);
        run("activate", Bystander);
        for (const std::string& op : c.setup)
            run(op, Target);
    }

    Files files() const {
        Files f;
        std::string folder = std::string("apps/") + Target + "/";
        f.active = server.exists(folder + ".active");
        f.embedded = server.exists(folder + ".embedded");
        f.activeText = f.active ? server.readFile(folder + ".active") : "";
        f.embeddedText = f.embedded ? server.readFile(folder + ".embedded") : "";
        f.alias = server.readFile("apps/pkgalias.conf");
        f.bystander = server.readFile(std::string("apps/") + Bystander + "/.active");
        return f;
    }

    // A marker after a kill is the one from before (byte for byte) or the one the operation
    // leaves (a whole marker, or none).
    static void expectMarker(const char* name, bool exists, const std::string& text,
                             bool existedBefore, const std::string& textBefore, bool existsAfter,
                             const char* status) {
        bool asBefore = exists == existedBefore && (!exists || text == textBefore);
        bool asAfter = exists == existsAfter && (!exists || test::IsWholeMarker(text, status));
        EXPECT_TRUE(asBefore || asAfter)
            << name << (exists ? " holds '" + text + "'" : std::string(" is missing"));
    }
};

TEST_F(CrashSafety, KilledAtEveryFileOperationLeavesBeforeOrAfterAndARerunCompletes) {
    const CrashCase cases[] = {
        {"activate", {}, "activate"},
        {"embed", {}, "embed"},
        {"uninstall an active package", {"activate"}, "uninstall"},
        {"uninstall an embedded package", {"embed"}, "uninstall"},
        {"activate an embedded package", {"embed"}, "activate"},
        {"embed an active package", {"activate"}, "embed"},
    };
    std::string figures;
    long long total = 0;
    for (const CrashCase& c : cases) {
        SCOPED_TRACE(c.what);
        prepare(c);
        ASSERT_NE(files().alias, std::string());
        run(c.operation, Target);
        const Files after = files();
        bool installs = c.operation != "uninstall";

        long long killPoints = 0;
        for (long long n = 1;; ++n) {
            ASSERT_LE(n, MaximumKillPoints) << "the operation never completed";
            SCOPED_TRACE("killed before file operation " + std::to_string(n));
            prepare(c);
            const Files before = files(); // the markers' dates are this preparation's
            std::string report = server.nativePath("report");
            server.remove("report");
            unsigned long exitCode = 0;
            ASSERT_TRUE(runHelper({c.operation, Target}, n, report, exitCode))
                << helperCommand({c.operation, Target}, n, report);
            if (exitCode == 0) {
                std::ifstream in(report);
                std::string text((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
                EXPECT_NE(text.find("fileops " + std::to_string(n - 1) + "\n"), std::string::npos)
                    << text;
                break;
            }
            ASSERT_EQ(exitCode, Killed) << "the helper failed instead of being stopped";
            ++killPoints;

            Files killed = files();
            expectMarker(".active", killed.active, killed.activeText, before.active,
                         before.activeText, after.active, "activated");
            expectMarker(".embedded", killed.embedded, killed.embeddedText, before.embedded,
                         before.embeddedText, after.embedded, "embedded");
            EXPECT_TRUE(killed.alias == before.alias || killed.alias == after.alias)
                << "pkgalias.conf is neither as before nor as after:\n"
                << killed.alias;
            EXPECT_EQ(killed.bystander, before.bystander);

            // The same operation again finishes the work; when the kill came after the marker
            // was already in its final state, the state check refuses it instead.
            bool markersDone = killed.active == after.active && killed.embedded == after.embedded;
            try {
                run(c.operation, Target);
            } catch (const Exception& e) {
                EXPECT_TRUE(markersDone) << U8(e.getErrorMessageBlock(TY_WIDE(" / ")));
            }
            Files rerun = files();
            EXPECT_EQ(rerun.active, after.active);
            EXPECT_EQ(rerun.embedded, after.embedded);
            EXPECT_TRUE(!rerun.active || test::IsWholeMarker(rerun.activeText, "activated"));
            EXPECT_TRUE(!rerun.embedded || test::IsWholeMarker(rerun.embeddedText, "embedded"));
            EXPECT_EQ(rerun.alias, after.alias);
            EXPECT_EQ(rerun.bystander, before.bystander);
            std::string installed = std::string("apps/") + Target + "/installed/one.txt";
            EXPECT_EQ(server.exists(installed), installs);
            if (HasFailure())
                return; // the first kill point that shows a fault is enough
        }
        EXPECT_GT(killPoints, 0);
        figures += std::string(" ") + c.what + ": " + std::to_string(killPoints) + ";";
        total += killPoints;
    }
    std::cout << "[ figures  ] kill points tried:" << figures << " total " << total << "\n";
}

} // namespace
} // namespace tessaly
