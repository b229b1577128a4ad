/*
 * Runs one operation repeatedly, makes a chosen allocation or file operation fail each time, and
 * checks what the run leaves behind. A fault-free run first gives the number of failure points,
 * the expected result and the expected files; later runs are compared with it and with a snapshot
 * taken just before each of them. Each run goes through arm, attempt and disarm, and the counters
 * stay readable until the next arm resets them. The file-operation hook and the warning sink
 * report through globals, so one sweep must finish before another starts.
 */
#include "sweep/Sweep.h"

#include "model/ProcessState.h"
#include "support/alloc/AllocFailure.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>

namespace tessaly {
namespace test {
namespace sweep {

namespace {

namespace alloc = test::alloc;
using host::Faults;
using host::FileOp;

typedef std::map<std::string, std::string> Files;

// The time one operation's sweep may take before it samples; TESSALY_SWEEP_BUDGET in seconds.
double budgetSeconds() {
    // atof gives 0 for text that is not a number, so an unset, malformed, zero or negative value
    // falls back to 6 seconds.
    const char* text = std::getenv("TESSALY_SWEEP_BUDGET");
    double seconds = text ? std::atof(text) : 0;
    return seconds > 0 ? seconds : 6.0;
}

bool fullSweep() {
    const char* text = std::getenv("TESSALY_SWEEP_FULL");
    return text && std::string(text) == "1";
}

// The failure point of the file-operation sweep: the Nth operation of any kind fails.
std::atomic<unsigned long> g_fileOps{0};
std::atomic<unsigned long> g_failFileOp{0}; // 0: count only
std::atomic<bool> g_fileFired{false};
std::atomic<unsigned long> g_warnings{0};
std::string g_failedFileOp; // kind and path of the operation made to fail

const char* opName(FileOp op) {
    // The order must match the enumerators of FileOp, which index this table. The names also
    // matter to the tests: a documented fault is recognised by its kind, such as "Access", at the
    // start of g_failedFileOp.
    static const char* const names[] = {
        "OpenRead", "OpenWrite", "OpenAppend", "Write",  "Delete", "Rename", "MakeDirectory",
        "Copy",     "Touch",     "Stat",       "Access", "List",   "Lock"};
    size_t i = static_cast<size_t>(op);
    return i < sizeof names / sizeof names[0] ? names[i] : "?";
}

// Starts a run whose nth point fails; n = 0 makes nothing fail and only counts.
void arm(Fault fault, unsigned long n) {
    if (fault == Fault::Allocation) {
        if (n)
            alloc::failAt(n);
        else
            alloc::countOnly();
        return;
    }
    g_fileOps = 0;
    g_fileFired = false;
    g_failFileOp = n;
    g_failedFileOp.clear();
    Faults::setHook([](FileOp op, const BaseString& path) {
        // Counting starts at 1, so a target of 0 never matches. With n = 3 the first two
        // operations pass, the third fails and the fourth passes again: code that handles the
        // failure is exercised with working file operations.
        unsigned long count = ++g_fileOps;
        if (count != g_failFileOp.load())
            return false;
        g_fileFired = true;
        g_failedFileOp = std::string(opName(op)) + " " + U8(path);
        return true;
    });
}

// Leaves the file counters and the fired flag as they are, because Run reads them after the run
// has ended.
void disarm(Fault fault) {
    if (fault == Fault::Allocation)
        alloc::disarm();
    else
        Faults::clear();
}

bool fired(Fault fault) {
    return fault == Fault::Allocation ? alloc::fired() : g_fileFired.load();
}

unsigned long counted(Fault fault) {
    return fault == Fault::Allocation ? alloc::count() : g_fileOps.load();
}

// With ok and threw both false and escaped empty, the operation returned false, which only
// built-in commands may do.
struct Outcome {
    bool ok = false;
    bool threw = false;
    std::vector<std::string> lines;
    std::string escaped; // what other than a library exception left the operation
    std::string result;
    unsigned long warnings = 0; // given during the run
};

// Makes one run and turns each way of leaving it into an Outcome, so that Run never sees an
// exception from the attempt.
Outcome once(Operation& operation, Fault fault, unsigned long n) {
    Outcome o;
    // The counter is not reset between runs; the difference gives this run's share.
    const unsigned long warned = g_warnings;
    arm(fault, n);
    try {
        o.ok = operation.attempt();
    } catch (const Exception& e) {
        // Disarming comes first in each handler, since collecting the lines allocates and must not
        // count as part of the run under test.
        disarm(fault);
        o.threw = true;
        o.lines = Lines(e);
    } catch (const ConstructorFailed&) {
        disarm(fault);
        o.threw = true;
        o.lines.push_back("(a constructor ran out of memory)");
    } catch (const std::bad_alloc&) {
        // A plain bad_alloc is a finding, unlike ConstructorFailed above, which is the accepted
        // report of a constructor.
        disarm(fault);
        o.escaped = "std::bad_alloc";
    } catch (...) {
        disarm(fault);
        o.escaped = "an exception of another type";
    }
    disarm(fault);
    o.warnings = g_warnings - warned;
    o.result = operation.result();
    return o;
}

std::string lookup(const Files& files, const std::string& name) {
    auto it = files.find(name);
    // The marker lets a missing file be compared like any content: missing before and missing now
    // count as equal.
    return it == files.end() ? std::string("<none>") : it->second;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += (text.empty() ? "" : " / ") + line;
    return text;
}

bool endsWith(const std::string& text, const std::string& end) {
    // The size test must come first, or the unsigned subtraction would wrap around for a text
    // shorter than the ending.
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The failure the library documents for an allocation that fails: an "Out of memory" frame
// line, or the event errors of a lifecycle operation whose built-in command returned false.
bool documentedMemoryFailure(const std::vector<std::string>& lines) {
    // The whole line has to match, for example "There were 2 package event errors."; the last case
    // below accepts the line that once adds for ConstructorFailed.
    static const std::regex events("There were [0-9]+ package event errors\\.");
    for (const std::string& line : lines)
        if (endsWith(line, ": Out of memory") || std::regex_match(line, events) ||
            line == "(a constructor ran out of memory)")
            return true;
    return false;
}

} // namespace

std::map<std::string, std::string> SweepServer::stateFiles() const {
    namespace fs = std::filesystem;
    // Two runs write different times, so "date", a tab and 1234 becomes "date", a tab and "<time>"
    // before contents are compared.
    static const std::regex date("date\t-?[0-9]+");
    Files files;
    fs::path base = fs::u8path(server.nativePath("apps"));
    std::error_code ec;
    // The error_code forms do not throw: if the apps folder does not exist, the loop is skipped
    // and the map is empty.
    for (auto it = fs::recursive_directory_iterator(base, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Generic form gives forward slashes on every platform, so keys look like
        // "sweep/pkg/copy.lst", as the tests write them.
        std::string name = it->path().lexically_relative(base).generic_u8string();
        std::string leaf = it->path().filename().u8string();
        // Logs, locks and the journal record operations; they are no state to be kept or undone.
        if (leaf == "logs" || endsWith(leaf, ".lock") || name == ".tessaly/journal") {
            // Skipping the entry alone would still descend into a logs folder and record the files
            // in it.
            if (it->is_directory())
                it.disable_recursion_pending();
            continue;
        }
        // Folders get an entry too, so an empty folder created or lost by a run shows up as a
        // difference.
        if (it->is_directory()) {
            files[name] = "<folder>";
            continue;
        }
        std::string text = server.readFile("apps/" + name);
        if (leaf == ".active" || leaf == ".embedded")
            text = std::regex_replace(text, date, "date\t<time>");
        files[name] = text;
    }
    return files;
}

Figures Run(Operation& operation, Fault fault, const std::function<Files()>& stateFiles) {
    const char* kind = fault == Fault::Allocation ? "allocation" : "file operation";
    SCOPED_TRACE(std::string(operation.name()) + ", " + kind + " sweep");
    ProcessState& state = processState();
    // Baseline for the check after each run that no package or iterator object stays registered.
    const size_t packages = state.packageRegistry.GetCount();
    const size_t iterators = state.iteratorRegistry.GetCount();
    // Replaces the sink for the whole sweep; both returns below must put the previous one back.
    Exception::WarningSink previous =
        Exception::setWarningSink([](const BaseString&) { ++g_warnings; });

    // The run without faults: what "after" means, and how many points there are.
    Figures figures;
    auto start = std::chrono::steady_clock::now();
    operation.prepare(0);
    Outcome reference = once(operation, fault, 0);
    figures.points = counted(fault);
    const Files after = stateFiles();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(reference.ok && reference.escaped.empty())
        << "the operation fails without faults: " << joined(reference.lines) << reference.escaped;
    if (!reference.ok || !reference.escaped.empty()) {
        Exception::setWarningSink(previous);
        return figures;
    }

    if (!fullSweep()) {
        // The timing covers preparation, run and snapshot. With 6 seconds allowed and 0.5
        // measured, 12 runs fit; 30 points then give 30 / 12 = 2.5, cut to 2, plus 1, so every
        // third point is tried. The lower bound avoids a division by zero.
        double allowed = budgetSeconds() / (seconds > 1e-6 ? seconds : 1e-6);
        if (allowed < figures.points)
            figures.step = static_cast<unsigned long>(figures.points / allowed) + 1;
    }

    std::vector<std::string> problems;
    std::map<std::string, unsigned long> documented; // reason: points
    auto problem = [&](unsigned long n, const std::string& text) {
        if (fault == Fault::FileOperation) {
            // A finding with a documented reason is counted for the printout instead of failing
            // the test.
            if (const char* reason = operation.documented(g_failedFileOp)) {
                ++documented[reason];
                return;
            }
        }
        std::string where = fault == Fault::FileOperation ? " (" + g_failedFileOp + " fails)" : "";
        problems.push_back("point " + std::to_string(n) + where + ": " + text);
    };
    // The loop has no bound of its own, because a run may reach a different number of points than
    // the reference did. It ends at the first n whose fault never fires: with 30 points and step
    // 3, that is 31.
    for (unsigned long n = 1;; n += figures.step) {
        try {
            operation.prepare(n);
        } catch (const Exception& e) {
            // The state the runs start from cannot be made again: what the run before left
            // behind (a lock, an open file) stands in the way.
            problem(n, "the preparation fails after the run before: " + joined(Lines(e)));
            break;
        }
        // Taken after prepare, so it is the state a failed run should have kept.
        const Files before = stateFiles();
        Outcome o = once(operation, fault, n);
        // The operation finished before reaching point n, so this was a fault-free run and has to
        // succeed.
        if (!fired(fault)) {
            if (!o.ok)
                problem(n, "fails with no fault made: " + joined(o.lines) + o.escaped);
            break;
        }
        ++figures.tried;
        if (const char* file = std::getenv("TESSALY_SWEEP_DEBUG")) {
            // Opened and closed for each run, so earlier lines are already in the file if a later
            // run crashes.
            if (FILE* f = std::fopen(file, "ab")) {
                std::fprintf(f, "run %lu: %s %s\n", n, o.ok ? "ok" : "failed",
                             joined(o.lines).c_str());
                std::fclose(f);
            }
        }
        const Files now = stateFiles();
        if (!o.escaped.empty()) {
            problem(n, o.escaped + " left the library");
        } else if (o.ok && o.warnings > 0 && (o.result != reference.result || now != after)) {
            // Done in part, and a warning said what was left out (a file found unreadable, an
            // event that failed on uninstall): checked below like a failure.
        } else if (o.ok) {
            // Success only when all of the work was done.
            if (o.result != reference.result)
                problem(n, "reports success with a different result:\n" + o.result +
                               "\ninstead of\n" + reference.result);
            if (now != after) {
                std::string which;
                // Names files that are new or differ from the reference; the second loop adds
                // those that are gone.
                for (const auto& f : now)
                    if (lookup(after, f.first) != f.second)
                        which += " " + f.first;
                for (const auto& f : after)
                    if (!now.count(f.first))
                        which += " " + f.first + "(missing)";
                problem(n, "reports success with its work not done:" + which);
            }
        } else if (o.threw) {
            // Only allocation faults have a prescribed message; after a file fault any library
            // exception counts as a report.
            if (fault == Fault::Allocation && !documentedMemoryFailure(o.lines))
                problem(n, "fails without saying it ran out of memory: " + joined(o.lines));
        } else if (!operation.builtin()) {
            problem(n, "returns false");
        }
        if (!o.ok || o.warnings > 0) {
            // The union of all three snapshots also covers files that the run deleted or should
            // have created. Each is judged alone, so some files may be as before and others as
            // after.
            std::set<std::string> names;
            for (const Files* files : {&before, &after, &now})
                for (const auto& f : *files)
                    names.insert(f.first);
            for (const std::string& name : names) {
                std::string text = lookup(now, name);
                if (text != lookup(before, name) && text != lookup(after, name) &&
                    !operation.soundInBetween(name, before, now))
                    problem(n, name + " is neither as before nor as after (" + joined(o.lines) +
                                   "):\n" + text);
            }
        }
        if (state.packageRegistry.GetCount() != packages ||
            state.iteratorRegistry.GetCount() != iterators)
            problem(n, "package or iterator objects left registered");
        if (!o.ok && operation.repeatable()) {
            // Runs without a new prepare, so that anything wrong the failed run left behind can
            // still affect the answer.
            Outcome again = once(operation, fault, 0);
            if (!again.ok || again.result != reference.result)
                problem(n, "the same query afterwards answers differently: " + joined(again.lines) +
                               "\n" + again.result);
        }
        // Ends a sweep in which nearly everything fails.
        if (problems.size() > 200)
            break;
    }
    Exception::setWarningSink(previous);
    // Prints at most the first eight in full; the check below gives the total.
    for (size_t i = 0; i < problems.size() && i < 8; ++i) {
        ADD_FAILURE() << problems[i];
        if (const char* file = std::getenv("TESSALY_SWEEP_DEBUG")) {
            if (FILE* f = std::fopen(file, "ab")) {
                std::fprintf(f, "problem (%zu bytes): %s\n", problems[i].size(),
                             problems[i].c_str());
                std::fclose(f);
            }
        }
    }
    EXPECT_EQ(problems.size(), 0u) << "runs with problems";
    // Without this, an operation that reaches no failure point would pass untested.
    EXPECT_GT(figures.tried, 0u);
    std::printf("%-28s %-14s sweep: %5lu points, tried %5lu (every %lu)\n", operation.name(), kind,
                figures.points, figures.tried, figures.step);
    // Counts findings, not runs: one run can add several to the same reason.
    for (const auto& d : documented)
        std::printf("    %lu outcome(s) as documented: %s\n", d.second, d.first.c_str());
    std::fflush(stdout);
    return figures;
}

} // namespace sweep
} // namespace test
} // namespace tessaly
