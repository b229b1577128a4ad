// data, updated-since and globals: the services that span all packages.
#include "Json.h"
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

// A found path, or with --json null when there is none; the exit code tells which.
int printFound(const Invocation& inv, bool found, const BaseString& path) {
    // Without --json a failed search prints nothing at all. The path is ignored when found is
    // false, so callers may pass whatever the search left in it.
    if (inv.json)
        printJson(found ? jsonString(path) : "null");
    else if (found)
        printLine(u8(path));
    return found ? ExitOk : ExitFailed;
}

// With --package only that package is asked; otherwise the search spans the packages. Both
// branches end in printFound, so output and exit code follow the same rules.
int runDataFind(const Invocation& inv) {
    BaseString relative = wide(inv.args[0]);
    BaseString absolute;
    if (inv.has("--package")) {
        CPackage package(wide(inv.value("--package")).text());
        bool found = package.RelativeDataPathExists(relative.text(), absolute);
        return printFound(inv, found, shownPath(inv, absolute));
    }
    bool found = pu::FindRelativeDataPath(relative.text(), absolute, nullptr);
    return printFound(inv, found, shownPath(inv, absolute));
}

// The reverse of runDataFind, with the same choice between one package and all of them. Only the
// separators of the argument are changed before the comparison.
int runDataRelative(const Invocation& inv) {
    // The library compares the path with its own form of the data folders; a path as the tool
    // prints it natively differs from that only in its separators.
    BaseString absolute = wide(inv.args[0]);
    absolute.replaceAll(TY_WIDE("/"), TY_WIDE("\\"));
    BaseString relative;
    if (inv.has("--package")) {
        CPackage package(wide(inv.value("--package")).text());
        bool found = package.TruncateAbsoluteDataPath(absolute.text(), relative);
        return printFound(inv, found, shownPath(inv, relative));
    }
    bool found = pu::FindAbsoluteDataPath(absolute.text(), relative, nullptr);
    return printFound(inv, found, shownPath(inv, relative));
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
    // From here on the list alone decides both the output and the exit code, so anything a failed
    // search left in it must go.
    if (!found)
        matches.clear();
    // Used only with --json, where the array is printed once at the end; without matches that is
    // an empty array, not null as in the other data commands.
    std::vector<std::string> paths;
    for (const BaseString& m : matches) {
        if (inv.json)
            paths.push_back(jsonString(shownPath(inv, m)));
        else
            printLine(u8(shownPath(inv, m)));
    }
    if (inv.json)
        printJson(jsonArray(paths));
    // A search that reports success but yields no paths also counts as failed.
    return matches.isEmpty() ? ExitFailed : ExitOk;
}

int runUpdatedSince(const Invocation& inv) {
    const std::string& text = inv.args[0];
    char* end = nullptr;
    // strtoll sets errno on overflow but does not reset it on success, so a leftover ERANGE would
    // make a good number look out of range.
    errno = 0;
    long long value = std::strtoll(text.c_str(), &end, 10);
    // Empty text needs its own test, because strtoll then stops at the terminator and *end is '\0'
    // as after a full number. "12x" stops at the x and is refused, while a minus sign is accepted.
    // The comparison with the limits of long matters where long has 32 bits: 3000000000 fits long
    // long but would not survive the cast below.
    if (text.empty() || *end != '\0' || errno == ERANGE ||
        value < std::numeric_limits<long>::min() || value > std::numeric_limits<long>::max())
        usageError(inv, "SECONDS must be a whole number of seconds since 1970, not " + text);
    bool updated = pu::PackagesHaveBeenUpdated(static_cast<long>(value));
    if (inv.json)
        printJson(updated ? "true" : "false");
    else
        printLine(updated ? "yes" : "no");
    // The exit code carries the answer, so a script can test it without reading the output;
    // ExitFailed here means "no", not an error.
    return updated ? ExitOk : ExitFailed;
}

// Exports into a component database of this process, prints what the database then holds
// under the application-globals name, and with --store writes the stored file from it.
int runGlobals(const Invocation& inv) {
    // Must stay alive to the end of the function, since the collection fetched from it is still
    // used by the store step after printing.
    tessaly::ComponentDB database;
    pu::ExportPackageGlobalProperties(&database);
    tessaly::iPropertyCollection* globals = database.getCollection(tessaly::ORV_AppGlobals);
    std::vector<std::string> entries;
    // Without a collection there is nothing to list: text output stays empty and --json prints an
    // empty array.
    if (globals) {
        Array<BaseString> paths;
        globals->getPaths(paths);
        for (const BaseString& path : paths) {
            Array<BaseString> strings;
            if (const tessaly::iValue* value = globals->getPropertyValue(path.text()))
                value->getStrings(strings);
            // The entries below the data-folder name hold folders.
            bool folders = path.startsWith(TY_WIDE("/tessaly_data/"));
            // Text and JSON forms are built side by side from the same shown values. A path with
            // the values a and b gives path, tab, a, tab, b.
            std::string line = u8(path);
            std::vector<std::string> values;
            for (size_t i = 0; i < strings.getSize(); ++i) {
                // Only the printed copy is changed to the shown form; the collection that --store
                // writes keeps its own values.
                BaseString shown = folders ? shownPath(inv, strings[i]) : strings[i];
                line += "\t" + u8(shown);
                values.push_back(jsonString(shown));
            }
            // An entry without values still gets its tab, so every line has at least two fields
            // and can be split the same way.
            if (strings.isEmpty())
                line += "\t";
            if (inv.json)
                entries.push_back(JsonObject()
                                      .add("path", jsonString(path))
                                      .add("values", jsonArray(values))
                                      .text());
            else
                printLine(line);
        }
    }
    if (inv.json)
        printJson(jsonArray(entries));
    // Storing comes after printing and works from the collection itself, so the printed output is
    // the same with or without --store.
    if (inv.has("--store"))
        tessaly::storeGlobalProperties(globals);
    return ExitOk;
}

} // namespace

// Each block fills one CommandSpec, ties it to its handler above and moves it into the table; the
// spec must not be used after the move. Handlers read their arguments by index and their options
// by name, so counts and option names here must agree with them.
void addServiceCommands(std::vector<CommandSpec>& table) {
    // Made with the table, not at every start of the program.
    const OptionSpec PackageOption{"--package", "ID",
                                   "look only at the data folders of this package (which must be "
                                   "installed) instead of those of all active packages"};

    CommandSpec find;
    find.name = "data find";
    find.args = "REL";
    find.minArgs = find.maxArgs = 1;
    // The same option object serves the three data commands, whose handlers all look for
    // "--package" and treat it alike.
    find.options = {PackageOption};
    find.summary = "find a relative data path below the packages' data folders";
    find.details =
        "Joins REL to each data folder in turn (the data folders of all active packages, in\n"
        "the order of the package walk, or with --package those of one package) and prints\n"
        "the first joined path that exists (with --json: a string, or null when none exists).\n"
        "Exit code 0; 1 when none exists.";
    find.run = runDataFind;
    table.push_back(std::move(find));

    CommandSpec relative;
    relative.name = "data relative";
    relative.args = "ABS";
    // runDataRelative reads args[0] unchecked, as do the other handlers that take one argument.
    relative.minArgs = relative.maxArgs = 1;
    relative.options = {PackageOption};
    relative.summary = "turn an absolute path below a data folder into a relative one";
    relative.details =
        "Prints what follows the first data folder that ABS begins with (letter case of A-Z\n"
        "ignored; \"/\" and \"\\\" alike). With --json: a string, or null.\n"
        "Exit code 0; 1 when ABS lies below no data folder.";
    relative.run = runDataRelative;
    table.push_back(std::move(relative));

    CommandSpec match;
    match.name = "data match";
    match.args = "SPEC";
    match.minArgs = match.maxArgs = 1;
    match.options = {PackageOption};
    match.summary = "list the existing files a file specification names";
    match.details =
        "Without --package: a SPEC without wildcards is made absolute (an absolute path as\n"
        "it is; a relative one against the work folder, then the data folders); a SPEC with\n"
        "* or ? is expanded in the folder it names and, when that finds nothing, below the\n"
        "data folders. With --package: SPEC is expanded below the first data folder of that\n"
        "package where it matches. Prints one path per line (with --json: an array of\n"
        "strings). Exit code 0; 1 when nothing matches.";
    // Unlike the other two data handlers, this one does not go through printFound, because it can
    // have several results.
    match.run = runDataMatch;
    table.push_back(std::move(match));

    CommandSpec updated;
    updated.name = "updated-since";
    updated.args = "SECONDS";
    // The count only ensures that a text is there; whether it is a number is checked in
    // runUpdatedSince.
    updated.minArgs = updated.maxArgs = 1;
    updated.summary = "tell whether packages changed since a time (seconds since 1970)";
    updated.details =
        "Compares SECONDS with the time of apps/.update, which every activation, embedding\n"
        "and removal touches. Prints yes when packages may have changed since then (also\n"
        "for 0, and when the stamp is missing), else no (with --json: true or false).\n"
        "Exit code 0 for yes, 1 for no.";
    updated.run = runUpdatedSince;
    table.push_back(std::move(updated));

    CommandSpec globals;
    globals.name = "globals";
    // No argument counts are set, so the defaults of CommandSpec apply; runGlobals reads no
    // arguments. The empty second field marks --store as an option without a value, which the
    // handler tests only with has.
    globals.options = {{"--store", "",
                        "also write the stored global-properties file (AppGlobals.xml in the "
                        "folder of TESSALY_GLOBALS_DIR, by default globals below the root)"}};
    globals.summary = "show the global properties the installed packages publish";
    globals.details =
        "Exports the global and data settings of every installed package into a component\n"
        "database and prints each entry as path, tab, value: /VENDOR/NAME/SETTING for a\n"
        "global setting, /tessaly_data/VENDOR/NAME for the data folders (several joined by\n"
        "tabs). With --json: an array of objects with the keys path and values (an array of\n"
        "strings). Exit code 0; 1 when the export or the file fails.";
    globals.run = runGlobals;
    table.push_back(std::move(globals));
}

} // namespace tool
