// activate, embed and uninstall: the lifecycle operations of one package.
#include "Tool.h"

namespace tool {

using tessaly::BaseString;
using tessaly::CPackage;

namespace {

// The library activates a package it cannot read as one without settings; refusing a package
// whose folder or package.conf is missing keeps a typing error from looking like success.
bool usable(const CPackage& package, const std::string& command) {
    CPackage::ValidityState state = package.IsValid(false);
    if (state == CPackage::PackageValid)
        return true;
    BaseString text;
    package.GetErrorTextForState(state, text);
    printError("tessaly-pkg: " + command + ": " + u8(text));
    return false;
}

int runActivate(const Invocation& inv) {
    CPackage package(wide(inv.args[0]).text());
    if (!usable(package, "activate"))
        return ExitFailed;
    package.OnActivatePackage();
    if (!package.IsActivated()) {
        printError("tessaly-pkg: activate: the marker file .active could not be written");
        return ExitFailed;
    }
    return ExitOk;
}

int runEmbed(const Invocation& inv) {
    CPackage package(wide(inv.args[0]).text());
    if (!usable(package, "embed"))
        return ExitFailed;
    package.OnEmbedPackage();
    if (!package.IsEmbedded()) {
        printError("tessaly-pkg: embed: the marker file .embedded could not be written");
        return ExitFailed;
    }
    return ExitOk;
}

int runUninstall(const Invocation& inv) {
    CPackage package(wide(inv.args[0]).text());
    bool wasActive = package.IsActivated();
    bool wasInstalled = package.IsInstalled();
    try {
        package.OnUninstallPackage();
    } catch (const tessaly::Exception& e) {
        if (wasInstalled)
            throw;
        printException(e);
        printError("tessaly-pkg: uninstall: what a failed or interrupted installation left of it "
                   "is removed by: tessaly-pkg repair " +
                   inv.args[0]);
        return ExitFailed;
    }
    // A package that held both markers stays embedded; anything else must be gone.
    bool left = wasActive ? package.IsActivated() : package.IsEmbedded();
    if (left) {
        printError("tessaly-pkg: uninstall: the marker file could not be deleted");
        return ExitFailed;
    }
    return ExitOk;
}

// A package the library left half done (an activation or embedding that failed or was
// interrupted after its oninstall entries ran) has no marker but may have copied files and an
// alias block: the library's repair undoes them under the package's lock.
int runRepair(const Invocation& inv) {
    CPackage package(wide(inv.args[0]).text());
    if (!usable(package, "repair"))
        return ExitFailed;
    if (package.OnRepairPackage() == CPackage::RepairNotNeeded) {
        printLine(inv.args[0] + ": installed; nothing to repair (uninstall finishes an "
                                "interrupted removal and can be run again)");
        return ExitOk;
    }
    printLine(inv.args[0] + ": repaired; not installed");
    return ExitOk;
}

CommandSpec lifecycleCommand(const std::string& name, const std::string& summary,
                             const std::string& details, int (*run)(const Invocation&)) {
    CommandSpec c;
    c.name = name;
    c.args = "ID";
    c.minArgs = c.maxArgs = 1;
    c.summary = summary;
    c.details = details;
    c.run = run;
    return c;
}

} // namespace

void addLifecycleCommands(std::vector<CommandSpec>& table) {
    table.push_back(lifecycleCommand(
        "activate", "activate a package: run its oninstall entries, add its web aliases",
        "A package that is not installed runs its oninstall entries (command, perl, copy,\n"
        "delete; the library echoes each command it starts), gets its block in\n"
        "apps/pkgalias.conf and the marker file .active. An embedded package only changes\n"
        "its marker. Prints nothing else on success.\n"
        "Exit code 0; 1 when the package is missing or already active, an oninstall entry\n"
        "failed, or the marker could not be written: the alias block and the markers are then\n"
        "as they were (what the oninstall entries did stays; see repair).",
        runActivate));
    table.push_back(lifecycleCommand(
        "embed", "embed a package: as activate, with the marker file .embedded",
        "A package that is not installed runs its oninstall entries, gets its web aliases and\n"
        "the marker file .embedded; an active package only changes its marker.\n"
        "Exit code 0; 1 when the package is missing or already embedded, or an oninstall\n"
        "entry failed.",
        runEmbed));
    table.push_back(lifecycleCommand(
        "uninstall", "uninstall a package: run its onuninstall entries, remove its aliases",
        "Runs the onuninstall entries (failures there are warnings), removes the package's\n"
        "block from apps/pkgalias.conf when it was active, and deletes its marker file. A\n"
        "package holding both markers loses .active and stays embedded.\n"
        "Exit code 0; 1 when the package is not installed or the change failed. A failed\n"
        "uninstall leaves the marker in place; run it again to finish it.",
        runUninstall));
    table.push_back(lifecycleCommand(
        "repair", "bring a package left half done back to a consistent state",
        "A failed activation or embedding puts the alias block and the markers back as they\n"
        "were, but what its oninstall entries did stays (copied files, for example), and an\n"
        "interrupted one may also leave its alias block. For a package that is not installed,\n"
        "repair runs its onuninstall entries and removes its alias block, as uninstall does,\n"
        "so that nothing of it is left; then activate or embed starts afresh. An installed\n"
        "package is left as it is: uninstall finishes an interrupted removal and can always be\n"
        "run again.\n"
        "Prints \"ID: repaired; not installed\" or \"ID: installed; nothing to repair ...\".\n"
        "Exit code 0; 1 when the package is missing or the removal failed.",
        runRepair));
}

} // namespace tool
