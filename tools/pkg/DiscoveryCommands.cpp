// list, requires, validate and version: finding packages and checking them.
#include "Tool.h"

namespace tool {

using tessaly::Array;
using tessaly::BaseString;
using tessaly::CPackage;
using tessaly::CPackageIterator;
namespace pu = tessaly::packageutils;

namespace {

struct StateName {
    const char* name;
    pu::WhichPackages which;
};
const StateName StateNames[] = {{"active", pu::ActivePackages},
                                {"embedded", pu::EmbeddedPackages},
                                {"installed", pu::InstalledPackages},
                                {"uninstalled", pu::UninstalledPackages},
                                {"all", pu::AllPackages}};

int runList(const Invocation& inv) {
    std::string state = inv.value("--state", "active");
    const StateName* chosen = nullptr;
    for (const StateName& s : StateNames)
        if (state == s.name)
            chosen = &s;
    if (!chosen)
        usageError(inv, "unknown state " + state +
                            " (use active, embedded, installed, uninstalled or all)");
    CPackageIterator packages(chosen->which);
    CPackage package;
    while (packages.GetNextPackage(package))
        printLine(u8(package.GetPackageId()));
    return ExitOk;
}

int runRequires(const Invocation& inv) {
    CPackage package(wide(inv.args[0]).text());
    Array<BaseString> required;
    package.GetRequiredPackages(required, inv.has("--base"));
    for (const BaseString& id : required)
        printLine(u8(id));
    return ExitOk;
}

// Validates one package; false when it has problems or could not be examined.
bool validateOne(const BaseString& id) {
    CPackage package(id.text());
    Array<BaseString> messages;
    bool valid = false;
    try {
        valid = package.IsPackageConfigValid(messages);
    } catch (const tessaly::Exception& e) {
        for (const BaseString& m : messages)
            printLine(u8(id) + ": " + withoutLineEnd(u8(m)));
        printError("tessaly-pkg: validate " + u8(id) + " failed:");
        printException(e);
        return false;
    }
    for (const BaseString& m : messages)
        printLine(u8(id) + ": " + withoutLineEnd(u8(m)));
    return valid;
}

int runValidate(const Invocation& inv) {
    std::vector<BaseString> ids;
    for (const std::string& id : inv.args)
        ids.push_back(wide(id));
    if (ids.empty()) {
        CPackageIterator packages(pu::AllPackages);
        CPackage package;
        while (packages.GetNextPackage(package))
            ids.push_back(BaseString(package.GetPackageId()));
    }
    bool allValid = true;
    for (const BaseString& id : ids)
        if (!validateOne(id))
            allValid = false;
    return allValid ? ExitOk : ExitFailed;
}

int runVersion(const Invocation&) {
    BaseString version = pu::GetTYVersion();
    if (version.isEmpty()) {
        printError("tessaly-pkg: the server version is unknown: orvane/core declares none");
        return ExitFailed;
    }
    printLine(u8(version));
    return ExitOk;
}

} // namespace

void addDiscoveryCommands(std::vector<CommandSpec>& table) {
    CommandSpec list;
    list.name = "list";
    list.options = {{"--state", "STATE",
                     "active (the default), embedded (and not active), installed, uninstalled "
                     "or all"}};
    list.summary = "list the packages in one installation state";
    list.details =
        "Walks the apps folder (vendor folders, then package folders, in name order) and\n"
        "prints the id of every package with a package.conf in the chosen state, one per\n"
        "line. Exit code 0, also when there is none.";
    list.run = runList;
    table.push_back(list);

    CommandSpec requiresCmd;
    requiresCmd.name = "requires";
    requiresCmd.args = "ID";
    requiresCmd.minArgs = requiresCmd.maxArgs = 1;
    requiresCmd.options = {
        {"--base", "", "list the base packages orvane/core and orvane/generic first"}};
    requiresCmd.summary = "list the packages a package requires, directly or through others";
    requiresCmd.details =
        "Follows the require lines depth-first and prints each required id once, one per line.\n"
        "Whether the packages exist plays no part. Exit code 0.";
    requiresCmd.run = runRequires;
    table.push_back(requiresCmd);

    CommandSpec validate;
    validate.name = "validate";
    validate.args = "[ID...]";
    validate.maxArgs = AnyNumber;
    validate.summary = "check package configurations for the problems an author can make";
    validate.details =
        "Checks each package named, or every package of the apps folder when none is named:\n"
        "name, vendor and version once each, xml at most once, helpdoc items, and that every\n"
        "path declared exists inside the package. Prints each problem as \"ID: message\".\n"
        "Exit code 0 when no package has problems; 1 otherwise.";
    validate.run = runValidate;
    table.push_back(validate);

    CommandSpec version;
    version.name = "version";
    version.summary = "print the server version (the version of orvane/core)";
    version.details = "Exit code 0; 1 when orvane/core declares no version.";
    version.run = runVersion;
    table.push_back(version);
}

} // namespace tool
