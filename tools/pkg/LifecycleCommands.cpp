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
// alias block. Marking it embedded lets the uninstall undo all of it under the library's lock.
int runRepair(const Invocation& inv) {
    CPackage package(wide(inv.args[0]).text());
    if (!usable(package, "repair"))
        return ExitFailed;
    if (package.IsInstalled()) {
        printLine(inv.args[0] + ": installed; nothing to repair (uninstall finishes an "
                                "interrupted removal and can be run again)");
        return ExitOk;
    }
    if (!package.EmbedInstallation(true) && !package.IsEmbedded()) {
        printError("tessaly-pkg: repair: the marker file .embedded could not be written");
        return ExitFailed;
    }
    try {
        package.OnUninstallPackage();
    } catch (const tessaly::Exception&) {
        package.EmbedInstallation(false);
        throw;
    }
    if (package.IsInstalled()) {
        printError("tessaly-pkg: repair: the marker file could not be deleted");
        return ExitFailed;
    }
    printLine(inv.args[0] + ": repaired; not installed");
    return ExitOk;
}

} // namespace

void addLifecycleCommands(std::vector<CommandSpec>& table) {
    CommandSpec activate;
    activate.name = "activate";
    activate.args = "ID";
    activate.minArgs = activate.maxArgs = 1;
    activate.summary = "activate a package: run its oninstall entries, add its web aliases";
    activate.details =
        "A package that is not installed runs its oninstall entries (command, perl, copy,\n"
        "delete; the library echoes each command it starts), gets its block in\n"
        "apps/pkgalias.conf and the marker file .active. An embedded package only changes\n"
        "its marker. Prints nothing else on success.\n"
        "Exit code 0; 1 when the package is missing or already active, an oninstall entry\n"
        "failed, or the marker could not be written: the alias block and the markers are then\n"
        "as they were (what the oninstall entries did stays; see repair).";
    activate.run = runActivate;
    table.push_back(activate);

    CommandSpec embed;
    embed.name = "embed";
    embed.args = "ID";
    embed.minArgs = embed.maxArgs = 1;
    embed.summary = "embed a package: as activate, with the marker file .embedded";
    embed.details =
        "A package that is not installed runs its oninstall entries, gets its web aliases and\n"
        "the marker file .embedded; an active package only changes its marker.\n"
        "Exit code 0; 1 when the package is missing or already embedded, or an oninstall\n"
        "entry failed.";
    embed.run = runEmbed;
    table.push_back(embed);

    CommandSpec uninstall;
    uninstall.name = "uninstall";
    uninstall.args = "ID";
    uninstall.minArgs = uninstall.maxArgs = 1;
    uninstall.summary = "uninstall a package: run its onuninstall entries, remove its aliases";
    uninstall.details =
        "Runs the onuninstall entries (failures there are warnings), removes the package's\n"
        "block from apps/pkgalias.conf when it was active, and deletes its marker file. A\n"
        "package holding both markers loses .active and stays embedded.\n"
        "Exit code 0; 1 when the package is not installed or the change failed. A failed\n"
        "uninstall leaves the marker in place; run it again to finish it.";
    uninstall.run = runUninstall;
    table.push_back(uninstall);

    CommandSpec repair;
    repair.name = "repair";
    repair.args = "ID";
    repair.minArgs = repair.maxArgs = 1;
    repair.summary = "bring a package left half done back to a consistent state";
    repair.details =
        "A failed activation or embedding puts the alias block and the markers back as they\n"
        "were, but what its oninstall entries did stays (copied files, for example), and an\n"
        "interrupted one may also leave its alias block. For a package that is not installed,\n"
        "repair runs its onuninstall entries and removes its alias block, as uninstall does,\n"
        "so that nothing of it is left; then activate or embed starts afresh. An installed\n"
        "package is left as it is: uninstall finishes an interrupted removal and can always be\n"
        "run again.\n"
        "Prints \"ID: repaired; not installed\" or \"ID: installed; nothing to repair ...\".\n"
        "Exit code 0; 1 when the package is missing or the removal failed.";
    repair.run = runRepair;
    table.push_back(repair);
}

} // namespace tool
