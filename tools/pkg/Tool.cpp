/*
 * Turns a list of arguments into one command run and an exit code, and holds the text, path and
 * output helpers the commands share. Control enters at runTool, which parses the line, answers
 * version and help requests, sets drives and server root, checks the folders and then calls the
 * command's run function. Usage errors travel as thrown UsageError values and end up in
 * reportUsage, whether parsing or the command raised them. Library warnings arrive through a sink
 * installed only around the run, and are both printed and kept in one process-wide list.
 */
#include "Tool.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace tool {

using tessaly::BaseString;

namespace {

// The order in which the overview lists the commands.
const char* const CommandOrder[] = {
    "list",          "info",       "settings", "activate",      "embed",    "uninstall",
    "repair",        "audit",      "journal",  "requires",      "validate", "data find",
    "data relative", "data match", "version",  "updated-since", "globals",  "status"};

// A linear search by name. A command absent from CommandOrder gets n, one past the last place, so
// it sorts after the listed ones instead of being lost.
size_t rank(const CommandSpec& c) {
    size_t n = sizeof(CommandOrder) / sizeof(CommandOrder[0]);
    for (size_t i = 0; i < n; ++i)
        if (c.name == CommandOrder[i])
            return i;
    return n;
}

std::vector<CommandSpec> commandTable() {
    std::vector<CommandSpec> table;
    addPackageCommands(table);
    addLifecycleCommands(table);
    addDiscoveryCommands(table);
    addServiceCommands(table);
    addAdminCommands(table);
    addStatusCommand(table);
    // Each command's place found once, and each command moved once: sorting the commands
    // themselves compared their names and moved them n log n times.
    std::vector<std::pair<size_t, size_t>> order; // place, index in the table
    order.reserve(table.size());
    for (size_t i = 0; i < table.size(); ++i)
        order.emplace_back(rank(table[i]), i);
    std::sort(order.begin(), order.end()); // the index keeps commands of one place in order
    // Each index occurs once in order, so no element of table is moved from twice; table holds
    // only moved-from commands afterwards.
    std::vector<CommandSpec> sorted;
    sorted.reserve(table.size());
    for (const auto& entry : order)
        sorted.push_back(std::move(table[entry.second]));
    return sorted;
}

// Returns the exit code as well as printing, so that callers can end with a single return
// statement.
int reportUsage(const std::string& message, const std::string& usage) {
    printError("tessaly-pkg: " + message);
    printError("usage: " + usage);
    printError("Try 'tessaly-pkg --help' for more information.");
    return ExitUsage;
}

// "X=DIR": a drive letter, "=", a native folder.
bool mapDrive(const std::string& mapping) {
    // The size test comes first, so indexing 0 and 1 is valid: "X=" has two characters and is
    // refused, "X=/" is the shortest form accepted. The cast matters because isalpha is undefined
    // for negative char values.
    if (mapping.size() < 3 || !std::isalpha(static_cast<unsigned char>(mapping[0])) ||
        mapping[1] != '=')
        return false;
    tessaly::kxOrvDir::MapDrive(static_cast<tessaly::WideChar>(mapping[0]), mapping.c_str() + 2);
    return true;
}

// A function-local static, built on first use; writeWarning appends to it and warningsGiven reads
// the same object.
std::vector<std::string>& warningList() {
    static std::vector<std::string> warnings;
    return warnings;
}

void writeWarning(const BaseString& text) {
    std::string line = withoutLineEnd(u8(text));
    warningList().push_back(line);
    printError("warning: " + line);
}

// The folders every command works in must be there before it runs: the library takes a missing
// folder for one without packages, and storing the global properties would create the root.
std::string missingFolder(const Invocation& inv) {
    namespace fs = std::filesystem;
    BaseString root = tessaly::kxOrvDir::GetDirectory(tessaly::kxOrvDir::ServerRoot);
    BaseString apps = appsFolder();
    for (const BaseString* folder : {&root, &apps}) {
        // With an error_code, status reports a failure in its result instead of throwing, so a
        // missing folder reaches the tests below. The root is checked first, and a missing root is
        // therefore named itself, not as a missing apps folder.
        std::error_code error;
        fs::file_status status = fs::status(fs::u8path(u8(nativePath(*folder))), error);
        const char* what = folder == &root ? "the server root " : "the apps folder ";
        if (!fs::exists(status))
            return what + u8(shownPath(inv, *folder)) + " does not exist";
        if (!fs::is_directory(status))
            return what + u8(shownPath(inv, *folder)) + " is not a folder";
    }
    // Empty means that both folders are there; runTool goes on only then.
    return std::string();
}

} // namespace

const std::vector<std::string>& warningsGiven() {
    return warningList();
}

BaseString appsFolder() {
    BaseString apps = tessaly::kxOrvDir::GetDirectory(tessaly::kxOrvDir::ServerRoot);
    // Adds a separator only where none ends the root: "X:\srv" and "X:\srv\" both give
    // "X:\srv\apps". An empty root gives plain "apps", and the isEmpty test keeps length() - 1
    // from being used on it.
    if (!apps.isEmpty() && apps[apps.length() - 1] != '\\' && apps[apps.length() - 1] != '/')
        apps += TY_WIDE("\\");
    apps += TY_WIDE("apps");
    return apps;
}

BaseString nativePath(const BaseString& path) {
    return tessaly::packageutils::NativePath(path.c_str());
}

BaseString shownPath(const Invocation& invocation, const BaseString& path) {
    return invocation.libraryPaths ? path : nativePath(path);
}

void printJson(const std::string& document) {
    printLine(document);
}

void printLine(const std::string& text) {
    // Writes by size, not up to a terminator, so a null character inside the text does not cut the
    // line short.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

void printError(const std::string& text) {
    std::fflush(stdout); // keeps the two streams in order when both go to one place
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void printException(const tessaly::Exception& e) {
    for (size_t i = 0; i < e.getMessageCount(); ++i)
        printError(withoutLineEnd(u8(e.getMessage(i))));
}

std::string u8(const BaseString& text) {
    return text.toUtf8();
}
std::string u8(const tessaly::WideChar* text) {
    return text ? BaseString(text).toUtf8() : "";
}
BaseString wide(const std::string& utf8) {
    return BaseString::fromUtf8(utf8);
}

std::string withoutLineEnd(std::string text) {
    // Strips every trailing CR and LF, not just one pair: "text\r\n\n" becomes "text". The print
    // functions add their own line end, so this avoids blank lines.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

void usageError(const Invocation& invocation, const std::string& message) {
    // Needs invocation.command to be set, since the usage text comes from it. runTool catches the
    // throw around the command's run.
    throw UsageError{message, invocation.command->usage()};
}

int runTool(const std::vector<std::string>& args) {
    const CommandTable table(commandTable);
    ParsedLine line;
    try {
        line = parseCommandLine(args, table);
    } catch (const UsageError& e) {
        return reportUsage(e.message, e.usage);
    }

    // Version and help are answered before drives and root are looked at, so both work without a
    // server root.
    if (line.version) {
        printLine(std::string("tessaly-pkg ") + TESSALY_PKG_VERSION);
        return ExitOk;
    }
    if (line.help) {
        // From the narrowest to the widest: one command, then a group, then the whole tool.
        if (line.invocation.command)
            std::fputs(commandHelp(*line.invocation.command).c_str(), stdout);
        else if (!line.group.empty())
            std::fputs(groupHelp(line.group, table.commands()).c_str(), stdout);
        else
            std::fputs(overallHelp(table.commands()).c_str(), stdout);
        return ExitOk;
    }

    const Invocation& invocation = line.invocation;
    // Drives and root are set before missingFolder, which reads the root back and checks its
    // native form. Mappings apply in the order given, and the first malformed one ends the run.
    for (const std::string& mapping : line.drives)
        if (!mapDrive(mapping))
            return reportUsage("--drive needs X=DIR (a drive letter, \"=\", a folder), not " +
                                   mapping,
                               invocation.command->usage());
    if (line.hasRoot) {
        tessaly::kxOrvDir::SetDirectory(tessaly::kxOrvDir::ServerRoot, wide(line.root).text());
    } else {
        const char* fromEnvironment = std::getenv("TESSALY_ROOT");
        // An empty TESSALY_ROOT counts as unset. The variable is looked at only without --root,
        // and its value is not passed to SetDirectory here.
        if (!fromEnvironment || !*fromEnvironment)
            return reportUsage("no server root: give --root DIR or set TESSALY_ROOT",
                               invocation.command->usage());
    }

    std::string missing = missingFolder(invocation);
    if (!missing.empty()) {
        printError("tessaly-pkg: " + missing);
        return ExitFailed;
    }

    tessaly::Exception::setWarningSink(writeWarning);
    // Every handler below sets the code and falls through, so the flush and the removal of the
    // sink also follow a caught failure.
    int code = ExitFailed;
    try {
        code = invocation.command->run(invocation);
    } catch (const UsageError& e) {
        code = reportUsage(e.message, e.usage);
    } catch (const tessaly::Exception& e) {
        printException(e);
        code = ExitFailed;
    } catch (const std::exception& e) {
        printError(std::string("tessaly-pkg: ") + e.what());
        code = ExitFailed;
    }
    std::fflush(stdout);
    tessaly::Exception::setWarningSink(nullptr);
    return code;
}

} // namespace tool
