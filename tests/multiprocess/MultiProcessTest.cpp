// Eight processes activating, embedding and uninstalling different packages of one server at the
// same time: afterwards the alias file holds one whole block for each installed package and none
// for the others, every marker matches its package's last operation, and the change stamp was
// touched.
#include "support/ProcessSupport.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>

namespace tessaly {
namespace {

using test::U8;
using test::W;

const int ProcessCount = 8;
const int Rounds = 3;

// Pads to two digits, so 7 gives "p07" and 12 gives "p12".
std::string name(int i) {
    return std::string(i < 10 ? "p0" : "p") + std::to_string(i);
}

class MultiProcess : public test::DriveServer {};

// Counts the lines that begin with the header: rfind with position 0 can match only at the start
// of a line, so the same text further in is not counted.
long HeaderCount(const std::vector<std::string>& log) {
    return std::count_if(log.begin(), log.end(), [](const std::string& line) {
        return line.rfind("==== Activate Package operation logged at ", 0) == 0;
    });
}

// Each round builds its work lists, runs the helpers and checks how they ended; the alias file,
// markers and installed files are checked once, after the last round, against the states gathered
// in `final`.
TEST_F(MultiProcess, EightProcessesChangingDifferentPackagesLoseNothing) {
    // Packages that no process touches, installed before the others start.
    long long begun = platform::currentTime();
    // Expected end state by package id: the marker's status word, or an empty string for a package
    // that ends uninstalled.
    std::map<std::string, std::string> final;
    for (const char* id : {"keep/a", "keep/b", "keep/c"}) {
        addEventPackage(id);
        CPackage package(W(id).text());
        package.OnActivatePackage();
        final[id] = "activated";
    }
    long long start = platform::currentTime();
    // Activating the keep packages may already have touched the stamp, so it is set back below
    // `start`; the check at the end then passes only if a later operation touched it.
    server.setModificationTime("apps/.update", start - 100);

    int operations = 0;
    for (int round = 0; round < Rounds; ++round) {
        // A new vendor each round gives new package ids, so no round meets markers left by an
        // earlier one.
        std::string vendor = "round" + std::to_string(round);
        std::vector<std::vector<std::string>> work(ProcessCount);
        for (int k = 0; k < ProcessCount; ++k) {
            // Process k owns names 2k and 2k+1, so process 3 gets p06 and p07. No package is
            // shared, which leaves only server-wide files such as the alias file to contend for.
            std::string a = vendor + "/" + name(2 * k), b = vendor + "/" + name(2 * k + 1);
            addEventPackage(a);
            addEventPackage(b);
            if (k % 2 == 0) {
                // A ends activated (from embedded, without events), B uninstalled.
                work[k] = {"activate", a, "activate",  b, "uninstall", a,
                           "embed",    a, "uninstall", b, "activate",  a};
                final[a] = "activated";
                final[b] = "";
            } else {
                // A ends embedded (from activated), B embedded.
                work[k] = {"embed",     a, "activate", b, "uninstall", a, "activate", a,
                           "uninstall", b, "embed",    b, "embed",     a};
                final[a] = final[b] = "embedded";
            }
            // A work list alternates operation and id, so half its size is the operation count: 6
            // for an even process, 7 for an odd one, 52 a round.
            operations += static_cast<int>(work[k].size() / 2);
        }

        // Starting from 99 makes a code that was never filled in fail the check for 0.
        std::vector<unsigned long> exitCodes(ProcessCount, 99);
        std::vector<char> started(ProcessCount, 0); // not vector<bool>: one per thread
        std::vector<std::string> reports(ProcessCount);
        std::vector<std::thread> threads;
        for (int k = 0; k < ProcessCount; ++k) {
            // Paths are set before the thread starts, and no vector is resized while threads run,
            // so each thread can use its own slot without a lock.
            reports[k] = server.nativePath("report-" + vendor + "-" + std::to_string(k));
            threads.emplace_back(
                [&, k] { started[k] = runHelper(work[k], 0, reports[k], exitCodes[k]); });
        }
        // Results may be read only after the joins, which also keep the captured vectors alive for
        // as long as threads use them.
        for (std::thread& t : threads)
            t.join();
        for (int k = 0; k < ProcessCount; ++k) {
            SCOPED_TRACE("round " + std::to_string(round) + " process " + std::to_string(k));
            ASSERT_TRUE(started[k]) << helperCommand(work[k], 0, reports[k]);
            std::ifstream in(reports[k]);
            std::string report((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
            EXPECT_EQ(exitCodes[k], 0u) << report;
            // One line for each operation and one more: 12 entries in the work list give 7 lines,
            // 14 give 8.
            EXPECT_EQ(std::count(report.begin(), report.end(), '\n'),
                      static_cast<long>(work[k].size() / 2 + 1))
                << report;
            EXPECT_EQ(report.find(" error "), std::string::npos) << report;
        }
    }
    // The expected states hold only if every operation succeeded, so stop here rather than report
    // follow-on differences.
    ASSERT_FALSE(HasFailure());

    test::AliasFile alias(server.readLines("apps/pkgalias.conf"));
    EXPECT_FALSE(alias.unterminated);
    // Only the two heading lines may stand outside the blocks; a block torn by interleaved writes
    // would leave stray lines here.
    EXPECT_EQ(alias.outside, (std::vector<std::string>{
                                 "# This file contains Apache alias directives extracted from",
                                 "# Tessaly application package configuration files."}));
    for (const auto& entry : final) {
        const std::string& id = entry.first;
        const std::string& status = entry.second;
        SCOPED_TRACE(id + " " + (status.empty() ? "uninstalled" : status));
        std::string folder = "apps/" + id + "/";
        if (status.empty()) {
            EXPECT_EQ(alias.count(id), 0u);
        } else {
            // Has to stop the test on failure, because the next line indexes the first block.
            ASSERT_EQ(alias.count(id), 1u);
            EXPECT_EQ(alias.blocks[id][0], expectedBlock(id));
        }
        for (const char* marker : {"activated", "embedded"}) {
            std::string path =
                folder + (marker == std::string("activated") ? ".active" : ".embedded");
            // Checks absence as well as presence: an activated package must have no .embedded
            // file, and an uninstalled one neither marker.
            ASSERT_EQ(server.exists(path), status == marker) << path;
            if (status == marker) {
                EXPECT_TRUE(test::IsWholeMarker(server.readFile(path), marker))
                    << server.readFile(path);
            }
        }
        CPackage package(W(id).text());
        if (!status.empty()) {
            // The untouched packages were installed before the start, which a loaded machine
            // can put seconds earlier.
            EXPECT_GE(package.GetPackageInstallationTime(),
                      (id.rfind("keep/", 0) == 0 ? begun : start) - 1);
            EXPECT_EQ(server.readFile(folder + "installed/one.txt"), "one");
        } else {
            EXPECT_FALSE(server.exists(folder + "installed/one.txt"));
        }
    }
    // Each round leaves one installed package for each of 4 even processes and two for each of 4
    // odd ones, 12 in all; three rounds and the 3 keep packages make 39.
    EXPECT_EQ(alias.blocks.size(), 3u + Rounds * ProcessCount * 3 / 2);
    EXPECT_GE(server.modificationTime("apps/.update"), start);
    std::cout << "[ figures  ] " << Rounds << " rounds of " << ProcessCount << " processes, "
              << operations << " operations on " << final.size() << " packages\n";
}

// Twenty processes activating the same package at once: the operations are serialised by the
// package's lock, so one of them installs it and the others find it active; its events run once.
TEST_F(MultiProcess, TwentyConcurrentActivationsOfOnePackageRunItsEventsOnce) {
    const int Processes = 20;
    const std::string id = "same/pkg";
    addEventPackage(id);
    std::vector<unsigned long> exitCodes(Processes, 99);
    std::vector<char> started(Processes, 0);
    std::vector<std::string> reports(Processes);
    std::vector<std::thread> threads;
    for (int k = 0; k < Processes; ++k) {
        reports[k] = server.nativePath("report-" + std::to_string(k));
        threads.emplace_back([&, k] {
            started[k] = runHelper({"activate", id}, 0, reports[k], exitCodes[k]);
        });
    }
    for (std::thread& t : threads)
        t.join();
    int succeeded = 0, refused = 0;
    for (int k = 0; k < Processes; ++k) {
        ASSERT_TRUE(started[k]);
        std::ifstream in(reports[k]);
        std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Exit code and report must agree, and find returning 0 means the report starts with this
        // text.
        if (exitCodes[k] == 0 && report.find("activate " + id + " ok\n") == 0)
            ++succeeded;
        else if (exitCodes[k] == 1 &&
                 report.find("activate " + id + " error Package " + id + " is already active") == 0)
            ++refused;
        else
            ADD_FAILURE() << "exit code " << exitCodes[k] << ": " << report;
    }
    EXPECT_EQ(succeeded, 1);
    EXPECT_EQ(refused, Processes - 1);
    std::vector<std::string> log = server.readLines("apps/" + id + "/logs/events.log");
    EXPECT_EQ(
        std::count_if(log.begin(), log.end(),
                      [](const std::string& line) { return line.rfind("installed pkg", 0) == 0; }),
        1);
    EXPECT_EQ(HeaderCount(log), 1);
    // The two lines of a single copy; entries added by a second activation would raise the count.
    EXPECT_EQ(server.readLines("apps/" + id + "/copy.lst").size(), 2u);
    test::AliasFile alias(server.readLines("apps/pkgalias.conf"));
    EXPECT_EQ(alias.count(id), 1u);
    EXPECT_TRUE(test::IsWholeMarker(server.readFile("apps/" + id + "/.active"), "activated"));
    std::cout << "[ figures  ] " << Processes << " concurrent activations: " << succeeded
              << " installed, " << refused << " found the package active\n";
}

} // namespace
} // namespace tessaly
