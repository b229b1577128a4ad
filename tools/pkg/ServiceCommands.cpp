// data, updated-since and globals: the services that span all packages.
#include "Tool.h"

#include "tessaly/ObjectModel.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace tool {

using tessaly::Array;
using tessaly::BaseString;
using tessaly::CPackage;
namespace pu = tessaly::packageutils;

namespace {

const OptionSpec PackageOption{"--package", "ID",
                               "look only at the data folders of this package (which must be "
                               "installed) instead of those of all active packages"};

int printFound(bool found, const BaseString& path) {
    if (!found)
        return ExitFailed;
    printLine(u8(path));
    return ExitOk;
}

int runDataFind(const Invocation& inv) {
    BaseString relative = wide(inv.args[0]);
    BaseString absolute;
    if (inv.has("--package")) {
        CPackage package(wide(inv.value("--package")).text());
        return printFound(package.RelativeDataPathExists(relative.text(), absolute), absolute);
    }
    return printFound(pu::FindRelativeDataPath(relative.text(), absolute, nullptr), absolute);
}

int runDataRelative(const Invocation& inv) {
    BaseString absolute = wide(inv.args[0]);
    BaseString relative;
    if (inv.has("--package")) {
        CPackage package(wide(inv.value("--package")).text());
        return printFound(package.TruncateAbsoluteDataPath(absolute.text(), relative), relative);
    }
    return printFound(pu::FindAbsoluteDataPath(absolute.text(), relative, nullptr), relative);
}

int runDataMatch(const Invocation& inv) {
    BaseString spec = wide(inv.args[0]);
    Array<BaseString> matches;
    bool found;
    if (inv.has("--package")) {
        CPackage package(wide(inv.value("--package")).text());
        found = package.MatchRelativeDataPathSpec(spec.text(), matches);
    } else {
        found = pu::FindAbsolutePathsForExistingFileSpec(spec, matches, nullptr);
    }
    if (!found || matches.isEmpty())
        return ExitFailed;
    for (const BaseString& m : matches)
        printLine(u8(m));
    return ExitOk;
}

int runUpdatedSince(const Invocation& inv) {
    const std::string& text = inv.args[0];
    char* end = nullptr;
    errno = 0;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE ||
        value < std::numeric_limits<long>::min() || value > std::numeric_limits<long>::max())
        usageError(inv, "SECONDS must be a whole number of seconds since 1970, not " + text);
    bool updated = pu::PackagesHaveBeenUpdated(static_cast<long>(value));
    printLine(updated ? "yes" : "no");
    return updated ? ExitOk : ExitFailed;
}

// Exports into a component database of this process, prints what the database then holds
// under the application-globals name, and with --store writes the stored file from it.
int runGlobals(const Invocation& inv) {
    tessaly::ComponentDB database;
    pu::ExportPackageGlobalProperties(&database);
    tessaly::iPropertyCollection* globals = database.getCollection(tessaly::ORV_AppGlobals);
    if (globals) {
        Array<BaseString> paths;
        globals->getPaths(paths);
        for (const BaseString& path : paths) {
            std::string line = u8(path);
            Array<BaseString> strings;
            if (const tessaly::iValue* value = globals->getPropertyValue(path.text()))
                value->getStrings(strings);
            for (size_t i = 0; i < strings.getSize(); ++i)
                line += "\t" + u8(strings[i]);
            if (strings.isEmpty())
                line += "\t";
            printLine(line);
        }
    }
    if (inv.has("--store"))
        tessaly::storeGlobalProperties(globals);
    return ExitOk;
}

CommandSpec dataCommand(const std::string& name, const std::string& arg, const std::string& summary,
                        const std::string& details, int (*run)(const Invocation&)) {
    CommandSpec c;
    c.name = name;
    c.args = arg;
    c.minArgs = c.maxArgs = 1;
    c.options = {PackageOption};
    c.summary = summary;
    c.details = details;
    c.run = run;
    return c;
}

} // namespace

void addServiceCommands(std::vector<CommandSpec>& table) {
    table.push_back(dataCommand(
        "data find", "REL", "find a relative data path below the packages' data folders",
        "Joins REL to each data folder in turn (the data folders of all active packages, in\n"
        "the order of the package walk, or with --package those of one package) and prints\n"
        "the first joined path that exists. Exit code 0; 1 when none exists.",
        runDataFind));
    table.push_back(dataCommand(
        "data relative", "ABS", "turn an absolute path below a data folder into a relative one",
        "Prints what follows the first data folder that ABS begins with (letter case of A-Z\n"
        "ignored). ABS is compared as given, so write it as data find prints it, with\n"
        "backslashes. Exit code 0; 1 when ABS lies below no data folder.",
        runDataRelative));
    table.push_back(dataCommand(
        "data match", "SPEC", "list the existing files a file specification names",
        "Without --package: a SPEC without wildcards is made absolute (an absolute path as\n"
        "it is; a relative one against the work folder, then the data folders); a SPEC with\n"
        "* or ? is expanded in the folder it names and, when that finds nothing, below the\n"
        "data folders. With --package: SPEC is expanded below the first data folder of that\n"
        "package where it matches. Prints one path per line. Exit code 0; 1 when nothing\n"
        "matches.",
        runDataMatch));

    CommandSpec updated;
    updated.name = "updated-since";
    updated.args = "SECONDS";
    updated.minArgs = updated.maxArgs = 1;
    updated.summary = "tell whether packages changed since a time (seconds since 1970)";
    updated.details =
        "Compares SECONDS with the time of apps/.update, which every activation, embedding\n"
        "and removal touches. Prints yes when packages may have changed since then (also\n"
        "for 0, and when the stamp is missing), else no.\n"
        "Exit code 0 for yes, 1 for no.";
    updated.run = runUpdatedSince;
    table.push_back(updated);

    CommandSpec globals;
    globals.name = "globals";
    globals.options = {{"--store", "",
                        "also write the stored global-properties file (AppGlobals.xml in the "
                        "folder of TESSALY_GLOBALS_DIR, by default globals below the root)"}};
    globals.summary = "show the global properties the installed packages publish";
    globals.details =
        "Exports the global and data settings of every installed package into a component\n"
        "database and prints each entry as path, tab, value: /VENDOR/NAME/SETTING for a\n"
        "global setting, /tessaly_data/VENDOR/NAME for the data folders (several joined by\n"
        "tabs). Exit code 0; 1 when the export or the file fails.";
    globals.run = runGlobals;
    table.push_back(globals);
}

} // namespace tool
