// tessaly-pkg: the shared parts of the commands and the entry point behind main.
#pragma once

#include "Cli.h"

#include "packaging/packaging.h"

#include <string>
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
std::string stateText(const tessaly::CPackage& package);

// The warnings the library gave while this command ran, in order.
const std::vector<std::string>& warningsGiven();

// The command groups; each appends its commands to the table.
void addPackageCommands(std::vector<CommandSpec>& table);   // info, settings
void addLifecycleCommands(std::vector<CommandSpec>& table); // activate, embed, uninstall
void addDiscoveryCommands(std::vector<CommandSpec>& table); // list, requires, validate, version
void addServiceCommands(std::vector<CommandSpec>& table);   // data, updated-since, globals

} // namespace tool
