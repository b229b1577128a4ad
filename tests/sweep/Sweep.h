// The fault sweeps: one operation run again and again with a different failure point each time
// (the Nth allocation, or the Nth file operation), checked after every run. A run either does
// all of its work and says so, or reports the failure; it never crashes, leaks or stops half
// way: each state file is as before the run or as after a run without faults.
#pragma once

#include "support/ProcessSupport.h"

#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {
namespace test {
namespace sweep {

// One operation under test. prepare and result run unarmed; attempt runs armed, so it keeps
// its outputs in objects it made beforehand and allocates nothing of its own.
class Operation {
public:
    virtual ~Operation() = default;
    virtual const char* name() const = 0;
    // Builds the state before the run; run numbers the runs of one sweep.
    virtual void prepare(unsigned long run) = 0;
    // True when the operation reports success; a library exception leaves it.
    virtual bool attempt() = 0;
    // What the run produced, comparable between runs (empty for operations that only change
    // files).
    virtual std::string result() const { return std::string(); }
    // True for queries, which are run again unarmed after a failed run: a failure must not
    // leave a wrong answer behind (in the settings cache).
    virtual bool repeatable() const { return false; }
    // True for the built-in file commands, which report a failure by returning false.
    virtual bool builtin() const { return false; }
    // Why a file operation that fails (its kind and path, "Access T:\apps\...") may change the
    // outcome without a report, as the library documents it; null when it may not.
    virtual const char* documented(const std::string& /*failedOperation*/) const { return nullptr; }
    // True when a state file that is neither as before nor as after is still sound after a
    // failure (a copy list that names exactly the copies made before a copy failed).
    virtual bool soundInBetween(const std::string& /*name*/,
                                const std::map<std::string, std::string>& /*before*/,
                                const std::map<std::string, std::string>& /*now*/) const {
        return false;
    }
};

// Thrown by a test's attempt when the constructor of a library object ran out of memory: a
// constructor has no frame, so std::bad_alloc is how it reports that (the state is unchanged).
struct ConstructorFailed {};

// Builds a library object inside an attempt.
template <class T, class... Args> void Build(std::optional<T>& object, Args&&... args) {
    try {
        object.emplace(std::forward<Args>(args)...);
    } catch (const std::bad_alloc&) {
        throw ConstructorFailed();
    }
}

// An operation made of callables (the tests' lambdas).
class Steps : public Operation {
public:
    const char* label = "";
    std::function<void(unsigned long)> before;
    std::function<bool()> run;
    std::function<std::string()> output;
    bool query = false;
    bool command = false;
    struct Documented {
        std::string kind, pathEnd, reason; // the failing operation's kind and path end
    };
    std::vector<Documented> documentedFaults;
    std::function<bool(const std::string&, const std::map<std::string, std::string>&,
                       const std::map<std::string, std::string>&)>
        inBetween;

    const char* name() const override { return label; }
    void prepare(unsigned long n) override {
        if (before)
            before(n);
    }
    bool attempt() override { return run(); }
    std::string result() const override { return output ? output() : std::string(); }
    bool repeatable() const override { return query; }
    bool builtin() const override { return command; }
    const char* documented(const std::string& failed) const override {
        for (const Documented& d : documentedFaults)
            if (failed.compare(0, d.kind.size() + 1, d.kind + " ") == 0 &&
                failed.size() >= d.pathEnd.size() &&
                failed.compare(failed.size() - d.pathEnd.size(), d.pathEnd.size(), d.pathEnd) == 0)
                return d.reason.c_str();
        return nullptr;
    }
    bool soundInBetween(const std::string& name, const std::map<std::string, std::string>& before,
                        const std::map<std::string, std::string>& now) const override {
        return inBetween && inBetween(name, before, now);
    }
};

// The server root and its files as a sweep compares them.
class SweepServer : public DriveServer {
protected:
    // The root in the library's form (a drive on POSIX hosts) plus a relative path.
    std::string libraryPath(const std::string& relative) const {
        return m_root + "\\" + Backslashed(relative);
    }
    // Every file and folder below apps but the logs (event logs grow with every run) and the
    // lock files (left in place by design), with each marker's date made comparable.
    std::map<std::string, std::string> stateFiles() const;

    void resetApps() {
        server.remove("apps");
        server.makeFolder("apps");
    }
};

enum class Fault { Allocation, FileOperation };

struct Figures {
    unsigned long points = 0; // failure points the operation has (allocations, file operations)
    unsigned long tried = 0;  // of them, the runs made
    unsigned long step = 1;   // every step-th point was tried
};

// Runs the sweep of one operation over every failure point (or every step-th one when a full
// sweep would exceed the time budget; TESSALY_SWEEP_FULL=1 tries every point) and checks each
// run. Prints the figures. TESSALY_SWEEP_DEBUG=FILE appends each run's outcome and each problem
// to FILE (under Wine the test's own output may not show them).
Figures Run(Operation& operation, Fault fault,
            const std::function<std::map<std::string, std::string>()>& stateFiles);

} // namespace sweep
} // namespace test
} // namespace tessaly
