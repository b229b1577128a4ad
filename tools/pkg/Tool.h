// tessaly-pkg: the shared parts of the commands and the entry point behind main.
#pragma once

#include "Cli.h"

#include "packaging/packaging.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tool {

// Runs the tool on its arguments (without the program name); returns the exit code.
int runTool(const std::vector<std::string>& args);

// UTF-8 lines on standard output and standard error.
void printLine(const std::string& text);
void printError(const std::string& text);
// An exception's message lines on standard error.
void printException(const tessaly::Exception& e);

std::string u8(const tessaly::BaseString& text);
std::string u8(const tessaly::WideChar* text); // "" for a null pointer
tessaly::BaseString wide(const std::string& utf8);
// The text without the line ends at its end.
std::string withoutLineEnd(std::string text);

// A path as the tool shows it: native, or with --library-paths as the library holds it.
tessaly::BaseString shownPath(const Invocation& invocation, const tessaly::BaseString& path);
tessaly::BaseString nativePath(const tessaly::BaseString& path);

// One JSON document on standard output.
void printJson(const std::string& document);

// The apps folder of the server root, as the library holds paths.
tessaly::BaseString appsFolder();

// "active", "embedded", "active+embedded" or "not installed", from the marker files.
std::string stateText(const tessaly::CPackage& package);

// The ids a package's require lines name, in file order.
std::vector<tessaly::BaseString> directRequirements(const tessaly::BaseString& id);

// How requirementsDot draws: lines after the opening one, and the attributes of each node and
// each edge ("" for none).
struct DotStyle {
    std::vector<std::string> preamble;
    std::function<std::string(const tessaly::BaseString& id)> node;
    std::function<std::string(const tessaly::BaseString& from, const tessaly::BaseString& to)> edge;
    // The packages the walk goes on to from each one (default: those it requires); reverse when
    // those are the packages that require it, so that every edge still points at the package
    // required.
    std::function<std::vector<tessaly::BaseString>(const tessaly::BaseString& id)> next;
    bool reverse = false;
};
// A Graphviz digraph with every requirement edge reachable from the roots, each once, in the
// order of a breadth-first walk; each root has a line of its own.
std::string requirementsDot(const std::vector<tessaly::BaseString>& roots,
                            const DotStyle& style = DotStyle());

// A usage error found while a command looks at its arguments.
[[noreturn]] void usageError(const Invocation& invocation, const std::string& message);

// What info shows of a package, in its order: id, path, state, installed-at, display-name,
// valid.
struct PackageFact {
    std::string key;
    std::string value;
};
std::vector<PackageFact> packageFacts(const Invocation& invocation,
                                      const tessaly::CPackage& package);

// Undoes what a failed or interrupted installation left of a package that is not installed (its
// onuninstall entries, its alias block); false, with the reason printed, when it could not.
bool repairPackage(const std::string& id);

// One problem the audit finds: the package id (or "apps" for the root itself), the problem, and
// its repair when it has one sound repair.
struct AuditProblem {
    enum Repair { NoRepair, RepairPackage, RemoveFile };
    AuditProblem(std::string id, std::string text, Repair repair = NoRepair,
                 tessaly::BaseString path = tessaly::BaseString())
        : id(std::move(id)), text(std::move(text)), repair(repair), path(std::move(path)) {}
    std::string id;
    std::string text;
    Repair repair = NoRepair;
    tessaly::BaseString path; // the file RemoveFile removes
};
// Every problem of the packages of the root and of the root itself, package by package in the
// order of the walk, the root's last.
std::vector<AuditProblem> auditServer();

// One journal entry as the journal command prints it: time, account, process id, operation, id
// and result separated by tabs, and the error of a failure.
std::string journalLine(const tessaly::packageutils::JournalEntry& entry);

// The warnings the library gave while this command ran, in order.
const std::vector<std::string>& warningsGiven();

// The command groups; each appends its commands to the table.
void addPackageCommands(std::vector<CommandSpec>& table);   // info, settings
void addLifecycleCommands(std::vector<CommandSpec>& table); // activate, embed, uninstall
void addDiscoveryCommands(std::vector<CommandSpec>& table); // list, requires, validate, version
void addServiceCommands(std::vector<CommandSpec>& table);   // data, updated-since, globals
void addAdminCommands(std::vector<CommandSpec>& table);     // journal, audit
void addStatusCommand(std::vector<CommandSpec>& table);     // status

} // namespace tool
