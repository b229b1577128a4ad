// What the lifecycle operations refuse, and what they leave when a step fails: ids that reach
// outside the apps folder, a lock that cannot be taken, a marker that cannot be written or
// deleted, and the cost of reading a marker.
#include "support/LifecycleSupport.h"

#include "host/platform.h"
#include "tessaly/kxOrvDir.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <thread>

namespace tessaly {
namespace {

using host::Faults;
using host::FileOp;
using test::PackageProbe;
using test::U8;
using test::W;

typedef std::vector<std::string> Lines;

const char* const Id = "orvane/demo";
const char* const Alias = "apps/pkgalias.conf";

// Every file below the test root with its content; the journal, which records refused
// operations too, is left out.
std::map<std::string, std::string> snapshot(const test::TestServer& server) {
    return test::WholeTree(server, false, {"apps/.tessaly/journal"});
}

std::string firstLine(const std::function<void()>& operation) {
    testing::internal::CaptureStdout();
    std::string line;
    try {
        operation();
    } catch (const Exception& e) {
        line = e.getMessageCount() > 0 ? U8(e.getMessage(0)) : "(no message)";
    }
    testing::internal::GetCapturedStdout();
    return line;
}

class LifecycleSafety : public test::ServerTest {
protected:
    LifecycleSafety() {
        // A package whose events leave traces, and a bystander whose block must survive.
        server.addPackage(Id, "name Demo\n"
                              "oninstall stdout $(package)/logs/events.log\n"
                              "oninstall command echo installed\n"
                              "onuninstall stdout $(package)/logs/events.log\n"
                              "onuninstall command echo uninstalled\n"
                              "<web>\ndocs $(package)/htdocs\n</web>\n");
        server.addPackage("keep/other", "name Other\n<web>\nother $(package)/htdocs\n</web>\n");
        CPackage other(TY_WIDE("keep/other"));
        testing::internal::CaptureStdout();
        other.OnActivatePackage();
        testing::internal::GetCapturedStdout();
    }
};

// Ids that name something outside the apps folder, or nothing: every operation that writes or
// runs something refuses them before it looks at anything, and no marker lands anywhere.
TEST_F(LifecycleSafety, HostileIdsAreRefusedByEveryOperation) {
    // What a hostile id would reach: a package with events and markers outside apps.
    const std::string evil = "outside/evil";
    server.writeFile(evil + "/package.conf",
                     "name Evil\noninstall command echo ran > " + U8(server.path("ran.txt")) +
                         "\nonuninstall command echo ran > " + U8(server.path("ran.txt")) +
                         "\n<web>\nevil $(package)\n</web>\n");
    server.writeFile(evil + "/.active", "format\t100\nstatus\tactivated\ndate\t7\n");
    server.writeFile(evil + "/.embedded", "format\t100\nstatus\tembedded\ndate\t7\n");
    server.writeFile("apps/.active", "format\t100\nstatus\tactivated\ndate\t7\n");
    struct Id {
        const char* label;
        const WideChar* id;
    };
    BaseString ids[] = {W("../outside/evil"),
                        W("..\\outside\\evil"),
                        W("orvane/../../outside/evil"),
                        W("/outside/evil"),
                        W("C:/outside/evil"),
                        W("sample\\gallery"),
                        W("a/b\nc"),
                        W("./orvane/demo"),
                        W("orvane/.."),
                        W("")};
    struct Operation {
        const char* name;
        std::function<void(PackageProbe&)> run;
    } operations[] = {
        {"OnActivatePackage", [](PackageProbe& p) { p.OnActivatePackage(); }},
        {"OnEmbedPackage", [](PackageProbe& p) { p.OnEmbedPackage(); }},
        {"OnUninstallPackage", [](PackageProbe& p) { p.OnUninstallPackage(); }},
        {"ActivateInstallation", [](PackageProbe& p) { p.ActivateInstallation(true); }},
        {"EmbedInstallation(false)", [](PackageProbe& p) { p.EmbedInstallation(false); }},
        {"UpdateInstallationFile", [](PackageProbe& p) { p.UpdateInstallationFile(true, true); }},
        {"DoEventCommand",
         [&](PackageProbe& p) {
             Array<CPackage::NameValue_Tag> settings = test::Settings(
                 {test::Entry("command", "echo ran > " + U8(server.path("ran.txt")))});
             p.DoEventCommand(settings, 1);
         }},
    };
    const auto before = snapshot(server);
    for (const BaseString& id : ids) {
        for (bool nullId : {false, true}) {
            if (nullId && !id.isEmpty())
                continue;
            for (const Operation& operation : operations) {
                std::string label =
                    (nullId ? std::string("(no id)") : U8(id)) + " " + operation.name;
                PackageProbe package(nullId ? nullptr : id.text());
                std::string line = firstLine([&] { operation.run(package); });
                std::string expected =
                    id.isEmpty() ? "A package without an id cannot be changed: nothing was run "
                                   "or written"
                                 : "Package id " + U8(id) +
                                       " does not name a folder inside the apps folder: nothing "
                                       "was run or written";
                EXPECT_EQ(line, expected) << label;
                EXPECT_EQ(package.GetPackageInstallationTime(), 0) << label;
                EXPECT_FALSE(package.IsInstalled()) << label;
            }
        }
    }
    EXPECT_EQ(snapshot(server), before) << "nothing was written, run or removed";
}

// A warning sink that changes another package during an operation takes that package's own lock:
// only the lock the thread already holds (the same lock file) is let through.
TEST_F(LifecycleSafety, ReentryIsLetThroughOnlyForTheLockAlreadyHeld) {
    if (platform::fileNamesIgnoreCase())
        GTEST_SKIP() << "both spellings name one folder and one lock here";
    server.addPackage("test/warn", "name W\n<web>\nw $(package)/htdocs\n</web>\n");
    server.addPackage("TEST/WARN", "name W2\n<web>\nw2 $(package)/htdocs\n</web>\n");
    server.writeFile(Alias, "#BEGIN:test/warn\nold\n"); // no end marker: a warning
    bool ownLock = false, nested = false;
    Exception::WarningSink previous = Exception::setWarningSink([&](const BaseString&) {
        if (nested)
            return;
        nested = true;
        CPackage other(TY_WIDE("TEST/WARN"));
        other.OnActivatePackage();
        ownLock = server.exists("apps/.tessaly/TEST+WARN.lock");
    });
    CPackage package(TY_WIDE("test/warn"));
    package.OnActivatePackage();
    Exception::setWarningSink(previous);
    EXPECT_TRUE(nested);
    EXPECT_TRUE(ownLock);
    EXPECT_TRUE(CPackage(TY_WIDE("TEST/WARN")).IsActivated());
    EXPECT_TRUE(package.IsActivated());
}

TEST_F(LifecycleSafety, ALockThatCannotBeTakenChangesNothing) {
    server.makeFolder("apps/.tessaly/orvane+demo.lock"); // a folder where the lock file belongs
    const auto before = snapshot(server);
    for (auto run : {&CPackage::OnActivatePackage, &CPackage::OnEmbedPackage}) {
        CPackage package(W(Id).text());
        std::string line = firstLine([&] { (package.*run)(); });
        EXPECT_EQ(line.rfind("Package orvane/demo cannot be locked (lock file " +
                                 U8(server.path("apps/.tessaly/orvane+demo.lock")) + ": ",
                             0),
                  0u)
            << line;
    }
    server.setActive(Id);
    const auto installed = snapshot(server);
    CPackage package(W(Id).text());
    EXPECT_NE(firstLine([&] { package.OnUninstallPackage(); }).find("cannot be locked"),
              std::string::npos);
    EXPECT_EQ(snapshot(server), installed);
    server.setActive(Id, false);
    EXPECT_EQ(snapshot(server), before);
}

// What the alias update would refuse whatever the events do (its lock cannot be taken, a web
// value would add a line) is refused before the events run: nothing at all changes.
TEST_F(LifecycleSafety, AnAliasUpdateThatMustFailIsRefusedBeforeTheEvents) {
    server.remove("apps/.tessaly/pkgalias.conf.lock");
    server.makeFolder("apps/.tessaly/pkgalias.conf.lock");
    // The package's own lock file stays once made, as after any operation.
    server.writeFile("apps/.tessaly/orvane+demo.lock", "");
    auto before = snapshot(server);
    for (auto run : {&CPackage::OnActivatePackage, &CPackage::OnEmbedPackage}) {
        CPackage package(W(Id).text());
        EXPECT_EQ(firstLine([&] { (package.*run)(); }).rfind("Cannot lock apache", 0), 0u);
        EXPECT_EQ(snapshot(server), before);
    }
    server.setActive(Id);
    before = snapshot(server);
    CPackage installed(W(Id).text());
    EXPECT_EQ(firstLine([&] { installed.OnUninstallPackage(); }).rfind("Cannot lock apache", 0),
              0u);
    EXPECT_EQ(snapshot(server), before);
    server.setActive(Id, false);
    server.remove("apps/.tessaly/pkgalias.conf.lock");

    server.addPackage("orvane/injected", "oninstall stdout $(package)/logs/events.log\n"
                                         "oninstall command echo installed\n"
                                         "<web>\ndocs \"$(package)/htdocs\n</web>\n");
    server.writeFile("apps/.tessaly/orvane+injected.lock", "");
    before = snapshot(server);
    CPackage injected(TY_WIDE("orvane/injected"));
    EXPECT_NE(firstLine([&] { injected.OnActivatePackage(); }), "");
    EXPECT_EQ(snapshot(server), before);
}

// A marker that cannot be written: the block written before is taken out again and the
// markers are as before; the operation then succeeds once the cause is gone.
TEST_F(LifecycleSafety, AFailedMarkerWriteRollsBackTheAliasBlockAndTheMarkers) {
    struct Case {
        const char* what;
        bool activeBefore, embeddedBefore;
        void (CPackage::*operation)();
        const char* marker; // the one that cannot be written
    } cases[] = {
        {"activate", false, false, &CPackage::OnActivatePackage, ".active"},
        {"embed", false, false, &CPackage::OnEmbedPackage, ".embedded"},
        {"activate an embedded package", false, true, &CPackage::OnActivatePackage, ".active"},
        {"embed an active package", true, false, &CPackage::OnEmbedPackage, ".embedded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.setActive(Id, c.activeBefore);
        server.setEmbedded(Id, c.embeddedBefore);
        if (c.activeBefore || c.embeddedBefore) {
            PackageProbe probe(W(Id).text());
            Array<CPackage::NameValue_Tag> web;
            probe.GetKeywordSettings(CPackage::KeywordWeb, web, false);
            probe.UpdatePkgAliasFile(web, true);
        }
        const std::string alias = server.readFile(Alias);
        const std::string active = server.readFile("apps/orvane/demo/.active");
        const std::string embedded = server.readFile("apps/orvane/demo/.embedded");
        Faults::failNext(FileOp::OpenWrite, W(std::string("\\") + c.marker));
        CPackage package(W(Id).text());
        testing::internal::CaptureStdout();
        Lines lines;
        try {
            (package.*c.operation)();
        } catch (const Exception& e) {
            lines = test::Lines(e);
        }
        testing::internal::GetCapturedStdout();
        EXPECT_GE(lines.size(), 2u);
        if (lines.size() >= 2) {
            EXPECT_EQ(lines[0], "The marker file " + U8(package.GetFullPath()) + "\\" + c.marker +
                                    " could not be written");
            EXPECT_EQ(lines[1], "Package orvane/demo was left as it was before (alias block and "
                                "markers)");
        }
        EXPECT_EQ(server.readFile(Alias), alias);
        EXPECT_EQ(server.exists("apps/orvane/demo/.active"), c.activeBefore);
        EXPECT_EQ(server.exists("apps/orvane/demo/.embedded"), c.embeddedBefore);
        if (!c.activeBefore && !c.embeddedBefore) {
            EXPECT_EQ(active, "");
            EXPECT_EQ(embedded, "");
        }
        // No temporary file beside the marker.
        for (const auto& file : snapshot(server))
            EXPECT_EQ(file.first.find(".~"), std::string::npos) << file.first;

        testing::internal::CaptureStdout();
        EXPECT_NO_THROW((package.*c.operation)());
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(std::string(c.marker) == ".active" ? package.IsActivated()
                                                       : package.IsEmbedded());
        EXPECT_NE(server.readFile(Alias).find("#BEGIN:orvane/demo"), std::string::npos);
        server.remove(Alias);
        PackageProbe probe(TY_WIDE("keep/other"));
        Array<CPackage::NameValue_Tag> web;
        probe.GetKeywordSettings(CPackage::KeywordWeb, web, false);
        probe.UpdatePkgAliasFile(web, true);
        server.remove("apps/orvane/demo/logs");
    }
}

// A marker that cannot be deleted ends the uninstall with the marker in place; running it again
// finishes it.
TEST_F(LifecycleSafety, AFailedUninstallCanBeRunAgainToItsEnd) {
    CPackage package(W(Id).text());
    EXPECT_EQ(firstLine([&] { package.OnActivatePackage(); }), "");
    Faults::failNext(FileOp::Delete, W("\\.active"));
    std::string line = firstLine([&] { package.OnUninstallPackage(); });
    EXPECT_EQ(line,
              "The marker file " + U8(package.GetFullPath()) + "\\.active could not be deleted");
    EXPECT_TRUE(package.IsActivated());
    testing::internal::CaptureStdout();
    EXPECT_NO_THROW(package.OnUninstallPackage());
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(package.IsInstalled());
    EXPECT_EQ(server.readFile(Alias).find("#BEGIN:orvane/demo"), std::string::npos);
    EXPECT_NE(server.readFile(Alias).find("#BEGIN:keep/other"), std::string::npos);
}

// A warning sink that operates on the same package while the operation holds its lock, as an
// embedding program's sink may: the thread that holds the lock is let through.
TEST_F(LifecycleSafety, AWarningSinkMayCallBackIntoTheOperationsOfThePackage) {
    server.addPackage(Id, "name Demo\nonuninstall command exit 3\n");
    server.setActive(Id);
    std::vector<std::string> nested;
    auto previous = Exception::setWarningSink([&](const BaseString& text) {
        nested.push_back(U8(text));
        CPackage same(W(Id).text());
        try {
            same.OnActivatePackage();
            nested.push_back("activated");
        } catch (const Exception& e) {
            nested.push_back(U8(e.getMessage(0)));
        }
    });
    std::promise<void> finished;
    std::future<void> done = finished.get_future();
    std::thread worker([&] {
        // Standard output is not captured here: a blocked worker would keep it captured.
        CPackage package(W(Id).text());
        try {
            package.OnUninstallPackage();
        } catch (...) {
        }
        finished.set_value();
    });
    bool ended = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!ended) {
        worker.detach(); // blocked on its own lock: nothing can end it
        FAIL() << "the operation waits for the lock its own thread holds";
    }
    worker.join();
    Exception::setWarningSink(previous);
    EXPECT_EQ(nested, (Lines{"There were 1 package event errors while uninstalling orvane/demo",
                             "Package orvane/demo is already active"}));
    EXPECT_FALSE(CPackage(W(Id).text()).IsInstalled());
}

TEST_F(LifecycleSafety, AMissingPackageFolderIsRefused) {
    CPackage package(TY_WIDE("orvane/missing"));
    const auto before = snapshot(server);
    EXPECT_EQ(firstLine([&] { package.OnActivatePackage(); }),
              "Package orvane/missing cannot be changed: its folder " + U8(package.GetFullPath()) +
                  " does not exist");
    EXPECT_EQ(snapshot(server), before);
}

// A marker line of 3 MB: the date after it is found in time proportional to the file's length.
TEST_F(LifecycleSafety, ReadingAMarkerIsLinearInItsLength) {
    std::string marker =
        "format\t100\nstatus\tactivated\n" + std::string(3 << 20, 'x') + "\ndata\t1\ndAtE   42\n";
    server.writeFile("apps/orvane/demo/.active", marker);
    CPackage package(W(Id).text());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(package.GetPackageInstallationTime(), 42);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << "[ figures  ] a 3 MB marker line read in " << seconds << " s\n";
    EXPECT_LT(seconds, 3.0);

    // A marker that is no regular file is not read: a link to an endless device gives 0 at once.
    if (!platform::isWindows()) {
        server.remove("apps/orvane/demo/.active");
        std::filesystem::create_symlink(
            "/dev/zero", std::filesystem::u8path(server.nativePath("apps/orvane/demo/.active")));
        EXPECT_TRUE(package.IsActivated());
        EXPECT_EQ(package.GetPackageInstallationTime(), 0);
        server.remove("apps/orvane/demo/.active");
    }

    // A piece of a long line is a line of its own, as the line buffer hands it out.
    server.writeFile("apps/orvane/demo/.active", std::string(99, 'x') + "date 5\n");
    EXPECT_EQ(package.GetPackageInstallationTime(), 5);
}

} // namespace
} // namespace tessaly
