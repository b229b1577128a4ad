// activate, embed and uninstall: the lifecycle operations of one package.
#include "Json.h"
#include "Requirements.h"
#include "Tool.h"

#include <cstdlib>

namespace tool {

using tessaly::Array;
using tessaly::BaseString;
using tessaly::CPackage;
namespace pu = tessaly::packageutils;

namespace {

// The library activates a package it cannot read as one without settings; refusing a package
// whose folder or package.conf is missing keeps a typing error from looking like success.
bool usable(const CPackage& package, const std::string& command) {
    // Callers turn false into ExitFailed without a message of their own, since the reason is
    // printed here.
    CPackage::ValidityState state = package.IsValid(false);
    if (state == CPackage::PackageValid)
        return true;
    BaseString text;
    package.GetErrorTextForState(state, text);
    printError("tessaly-pkg: " + command + ": " + u8(text));
    return false;
}

// SECONDS of --lock-timeout and --command-timeout, in milliseconds: a number, fractions
// allowed.
long milliseconds(const Invocation& inv, const std::string& option, bool zeroAllowed) {
    // The text must be a number to its last character: strtod leaves end at the first one it did
    // not use, so 5s is refused. Empty text needs its own test, because end then points at the
    // terminator as well. Writing the range test as !(seconds >= 0) also refuses NaN, for which
    // every ordered comparison is false.
    std::string text = inv.value(option);
    char* end = nullptr;
    double seconds = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(seconds >= 0) || seconds > 86400.0 * 365 ||
        (!zeroAllowed && seconds == 0))
        usageError(inv, option + " needs a number of seconds" +
                            (zeroAllowed ? " (0 or more)" : " above 0") + ", not " + text);
    // Adding 0.5 rounds to the nearest millisecond instead of cutting off: 1.5 gives 1500 and
    // 0.0016 gives 2.
    return static_cast<long>(seconds * 1000 + 0.5);
}

// The unnamed second parameter belongs to the callback's signature; applySettings registers it
// with nullptr.
void noticeWait(const tessaly::WideChar* packageId, void*) {
    printError("waiting for the lock of " + u8(packageId) + " (held by another operation)");
}

// The library's settings for this run: the command echo off standard output under --json, the
// lock-wait notice, and the limits the options give.
void applySettings(const Invocation& inv) {
    // With --json, standard output must hold the one JSON document and nothing else, so the echo
    // of started commands moves to standard error.
    pu::SetCommandEcho(inv.json ? pu::EchoToStderr : pu::EchoToStdout);
    // The 1000 is in milliseconds and matches the one second promised in the help of
    // --lock-timeout.
    pu::SetLockWaitNotice(noticeWait, nullptr, 1000);
    // Zero is a real limit here, which means not waiting at all, so the default of waiting without
    // end needs the separate value -1.
    pu::SetLockWaitLimit(inv.has("--lock-timeout") ? milliseconds(inv, "--lock-timeout", true)
                                                   : -1);
    // Here 0 stands for no limit, which is why milliseconds refuses a zero typed by the user.
    pu::SetCommandTimeLimit(
        inv.has("--command-timeout") ? milliseconds(inv, "--command-timeout", false) : 0);
}

// What a lifecycle command prints on success: nothing, or with --json one object.
int report(const Invocation& inv, const std::string& id, const std::string& operation,
           const std::vector<std::string>& first, const std::string& message = "") {
    // Without --json the list of packages handled first and the warnings are not printed here;
    // only a message is, and only repair passes one.
    if (!inv.json) {
        if (!message.empty())
            printLine(message);
        return ExitOk;
    }
    // Texts are encoded before they go into the arrays, since jsonArray joins its elements
    // unchanged.
    std::vector<std::string> warnings, before;
    for (const std::string& w : warningsGiven())
        warnings.push_back(jsonString(w));
    for (const std::string& b : first)
        before.push_back(jsonString(b));
    JsonObject object;
    // The state comes from a CPackage made now, after the operation, so it shows the result and
    // not what was there before. Repair also reports an installed-first member, with an empty
    // array.
    object.add("id", jsonString(id))
        .add("operation", jsonString(operation))
        .add("state", jsonString(stateText(CPackage(wide(id).text()))))
        .add("warnings", jsonArray(warnings))
        .add(operation == "uninstall" ? "uninstalled-first" : "installed-first", jsonArray(before));
    if (!message.empty())
        object.add("message", jsonString(message));
    printJson(object.text());
    return ExitOk;
}

// These names are the step values of the JSON output, so changing one changes what readers of
// --dry-run --json see.
const char* stepName(pu::PlanStepKind kind) {
    switch (kind) {
    case pu::StepCommand:
        return "command";
    case pu::StepBuiltin:
        return "builtin";
    case pu::StepCopy:
        return "copy";
    case pu::StepDelete:
        return "delete";
    case pu::StepAliasFileCreate:
        return "alias-file-create";
    case pu::StepAliasAdd:
        return "alias-add";
    case pu::StepAliasRemove:
        return "alias-remove";
    case pu::StepMarkerWrite:
        return "marker-write";
    case pu::StepMarkerRemove:
        return "marker-remove";
    case pu::StepLeftoverRemove:
        return "leftover-remove";
    }
    // Reached by a kind that has no case above. A new kind needs a case here and in stepText, and
    // a look at isPathStep, which takes an unlisted kind for a path.
    return "unknown";
}

// The paths of a step as the tool shows paths; command lines and alias lines as they are.
std::string path(const Invocation& inv, const BaseString& p) {
    // An empty path stays empty and does not go through shownPath; a command without a log file
    // therefore gets an empty string in the JSON.
    return p.isEmpty() ? "" : u8(shownPath(inv, p));
}

// Gives an empty string when the step has no log, otherwise a suffix such as [logs: stdout A,
// stderr B], with the comma only when both are set.
std::string logsText(const Invocation& inv, const pu::PlanStep& step) {
    std::string logs;
    if (!step.outLog.isEmpty())
        logs += "stdout " + path(inv, step.outLog);
    if (!step.errLog.isEmpty())
        logs += (logs.empty() ? "" : ", ") + std::string("stderr ") + path(inv, step.errLog);
    return logs.empty() ? "" : "  [logs: " + logs + "]";
}

std::string stepText(const Invocation& inv, const pu::PlanStep& step) {
    // Used by the kinds whose text is a path. Commands and alias lines below take step.text
    // directly, because shortening them as paths could change what is shown.
    const std::string text = path(inv, step.text);
    switch (step.kind) {
    case pu::StepCommand:
        return "run " + u8(step.text) + logsText(inv, step);
    case pu::StepBuiltin:
        return "run built-in " + u8(step.text) + logsText(inv, step);
    // The flag is noted in opposite cases: a copy mentions that exists is set, a delete mentions
    // that it is not.
    case pu::StepCopy:
        return "  copy " + text + " -> " + path(inv, step.target) +
               (step.exists ? " (exists)" : "");
    case pu::StepDelete:
        return "  delete " + text + (step.exists ? "" : " (not there)");
    case pu::StepAliasFileCreate:
        return "create alias file " + text;
    case pu::StepAliasAdd:
        return "alias + " + u8(step.text);
    case pu::StepAliasRemove:
        return "alias - " + u8(step.text);
    case pu::StepMarkerWrite:
        return "write marker " + text;
    case pu::StepMarkerRemove:
        return "remove marker " + text;
    case pu::StepLeftoverRemove:
        return "remove leftover " + text;
    }
    return u8(step.text);
}

// Works by exclusion, and must agree with stepText on which kinds hold a path, or the plain and
// the JSON output would show the same step differently.
bool isPathStep(pu::PlanStepKind kind) {
    return kind != pu::StepCommand && kind != pu::StepBuiltin && kind != pu::StepAliasAdd &&
           kind != pu::StepAliasRemove;
}

// --dry-run: what the operation would do, from the library's plan of it; first the packages that
// would be installed or uninstalled before it, which are not planned themselves.
int runPlan(const Invocation& inv, const std::string& operation, pu::PlanOperation which,
            const std::vector<std::string>& first) {
    Array<pu::PlanStep> steps;
    // The only call to the library's planner; all that follows formats its steps. The operation
    // name and the which value are passed separately, so callers must keep them in agreement.
    pu::PlanPackageOperation(wide(inv.args[0]).text(), which, steps);
    const std::string firstKey =
        operation == "uninstall" ? "would-uninstall-first" : "would-install-first";
    if (!inv.json) {
        // Gives lines such as "first activate X", "first embed X" or "first uninstall X", ahead of
        // the steps of the package itself.
        for (const std::string& f : first)
            printLine((operation == "uninstall" ? "first uninstall " : "first ") +
                      (operation == "uninstall" ? "" : operation + " ") + f);
        for (const pu::PlanStep& step : steps)
            printLine(stepText(inv, step));
        return ExitOk;
    }
    std::vector<std::string> list, before;
    for (const pu::PlanStep& step : steps) {
        JsonObject object;
        // The optional members depend on the kind: a copy has destination and exists, a delete has
        // exists, and a command or builtin has both stdout and stderr, even when they are empty.
        object.add("step", jsonString(std::string(stepName(step.kind))))
            .add("text",
                 isPathStep(step.kind) ? jsonString(path(inv, step.text)) : jsonString(step.text));
        if (step.kind == pu::StepCopy)
            object.add("destination", jsonString(path(inv, step.target)));
        if (step.kind == pu::StepCopy || step.kind == pu::StepDelete)
            object.add("exists", step.exists ? "true" : "false");
        if (step.kind == pu::StepCommand || step.kind == pu::StepBuiltin)
            object.add("stdout", jsonString(path(inv, step.outLog)))
                .add("stderr", jsonString(path(inv, step.errLog)));
        list.push_back(object.text());
    }
    for (const std::string& f : first)
        before.push_back(jsonString(f));
    JsonObject document;
    document.add("id", jsonString(inv.args[0]))
        .add("operation", jsonString(operation))
        .add("dry-run", "true");
    // Repair handles no other packages first, so the member is left out instead of being written
    // as an empty list.
    if (operation != "repair")
        document.add(firstKey, jsonArray(before));
    document.add("steps", jsonArray(list));
    printJson(document.text());
    return ExitOk;
}

// Serves the named package and the ones it requires alike. The check with usable is repeated here
// because runInstall made it only for the named one. An exception from the library is not caught
// and passes through runInstall to its caller.
bool installOne(const std::string& command, const BaseString& id) {
    CPackage package(id.text());
    if (!usable(package, command))
        return false;
    bool embed = command == "embed";
    if (embed)
        package.OnEmbedPackage();
    else
        package.OnActivatePackage();
    // Success is judged by asking the package for its state afterwards, for the marker that
    // belongs to this command: after embed, being active does not count.
    if (embed ? !package.IsEmbedded() : !package.IsActivated()) {
        printError("tessaly-pkg: " + command + ": the marker file " +
                   (embed ? ".embedded" : ".active") + " could not be written");
        return false;
    }
    return true;
}

// Activates or embeds ID once what it requires is there: with --with-requires the missing
// ones first, deepest first, the same way; with --force without them.
int runInstall(const Invocation& inv) {
    // One function runs both commands and tells them apart by this name, which is also the
    // operation name in the messages and the JSON.
    const std::string& command = inv.command->name;
    if (inv.has("--force") && inv.has("--with-requires"))
        usageError(inv, "--force and --with-requires exclude each other");
    // Comes before the package operations, so that the lock and command limits already hold for
    // the first of them.
    applySettings(inv);
    BaseString id = wide(inv.args[0]);
    // Checked before the requirements, so a mistyped ID is reported as such and not as a list of
    // unmet packages.
    if (!usable(CPackage(id.text()), command))
        return ExitFailed;
    std::vector<UnmetRequirement> unmet = unmetRequirements(id);
    std::vector<std::string> first;
    // With --force the unmet packages are neither listed nor installed, and first stays empty.
    if (!unmet.empty() && !inv.has("--force")) {
        // All of them must exist before any is installed. If A exists and B does not, A is not
        // installed either, which keeps the message "nothing was changed" true.
        bool installable = inv.has("--with-requires");
        for (const UnmetRequirement& u : unmet)
            installable = installable && u.exists;
        if (!installable) {
            for (const UnmetRequirement& u : unmet)
                printError("tessaly-pkg: " + command + ": " + inv.args[0] + " requires " +
                           u.text());
            printError("tessaly-pkg: " + command + ": nothing was changed; " +
                       (inv.has("--with-requires") ? "a package that does not exist cannot be "
                                                     "installed (--force goes on without it)"
                                                   : "--with-requires installs them first, "
                                                     "--force goes on without them"));
            return ExitFailed;
        }
        // Has to come before the loop that installs. The unmet packages are named in first, and
        // only the requested package gets planned steps.
        if (inv.has("--dry-run")) {
            for (const UnmetRequirement& u : unmet)
                first.push_back(u8(u.id));
            return runPlan(inv, command, command == "embed" ? pu::PlanEmbed : pu::PlanActivate,
                           first);
        }
        // Keeps the order of unmetRequirements, so a package comes after the ones it needs itself.
        // The first failure ends the command; packages installed before it stay installed.
        for (const UnmetRequirement& u : unmet) {
            if (!installOne(command, u.id))
                return ExitFailed;
            first.push_back(u8(u.id));
        }
    }
    // Reached when nothing is unmet or --force was given, so the list of packages to install first
    // is empty.
    if (inv.has("--dry-run"))
        return runPlan(inv, command, command == "embed" ? pu::PlanEmbed : pu::PlanActivate, first);
    if (!installOne(command, id))
        return ExitFailed;
    return report(inv, inv.args[0], command, first);
}

bool uninstallOne(const std::string& idText) {
    CPackage package(wide(idText).text());
    // Both states are read before the call, because the uninstall changes them and the checks
    // below need the old values.
    bool wasActive = package.IsActivated();
    bool wasInstalled = package.IsInstalled();
    try {
        package.OnUninstallPackage();
    } catch (const tessaly::Exception& e) {
        // The failure of an installed package goes on to the caller unchanged. For one that was
        // not installed, the exception is printed with a pointer to repair, since only leftovers
        // can be the matter.
        if (wasInstalled)
            throw;
        printException(e);
        printError("tessaly-pkg: uninstall: what a failed or interrupted installation left of it "
                   "is removed by: tessaly-pkg repair " +
                   idText);
        return false;
    }
    // A package that held both markers stays embedded; anything else must be gone.
    bool left = wasActive ? package.IsActivated() : package.IsEmbedded();
    // For a package that was embedded but not active, the embedded marker decides; for an active
    // one, only the active marker does.
    if (left) {
        printError("tessaly-pkg: uninstall: the marker file could not be deleted");
        return false;
    }
    return true;
}

// The dependents in an order that removes a package only after every dependent that requires
// it: repeatedly one that no other remaining dependent requires.
std::vector<BaseString> removalOrder(std::vector<BaseString> dependents) {
    // Works on its own copy of the list, which shrinks by one each round. If B requires A, the
    // first round passes over A and picks B, and the second picks A.
    std::vector<BaseString> order;
    while (!dependents.empty()) {
        // The value used when every remaining package is required by another, as in a cycle.
        // Taking the first one then guarantees that the loop ends.
        size_t pick = 0;
        for (size_t i = 0; i < dependents.size(); ++i) {
            bool required = false;
            // Only packages still in the list are asked, so one already placed in the order no
            // longer holds back those it requires.
            for (size_t j = 0; j < dependents.size() && !required; ++j) {
                if (i == j)
                    continue;
                Array<BaseString> list;
                CPackage(dependents[j].text()).GetRequiredPackages(list, false);
                for (const BaseString& r : list)
                    required = required || r == dependents[i];
            }
            if (!required) {
                pick = i;
                break;
            }
        }
        order.push_back(dependents[pick]);
        dependents.erase(dependents.begin() + static_cast<std::ptrdiff_t>(pick));
    }
    return order;
}

int runUninstall(const Invocation& inv) {
    if (inv.has("--force") && inv.has("--with-dependents"))
        usageError(inv, "--force and --with-dependents exclude each other");
    applySettings(inv);
    BaseString id = wide(inv.args[0]);
    std::vector<BaseString> dependents;
    // Dependents matter only when an installed package is about to go. Otherwise the list stays
    // empty, and the refusal and both loops below have nothing to do.
    if (CPackage(id.text()).IsInstalled() && !inv.has("--force"))
        dependents = dependentsOf(id, true);
    // The refusal comes before the first removal, so the system is as it was.
    if (!dependents.empty() && !inv.has("--with-dependents")) {
        for (const BaseString& d : dependents)
            printError("tessaly-pkg: uninstall: " + u8(d) + " is installed and requires " +
                       inv.args[0]);
        printError("tessaly-pkg: uninstall: nothing was changed; --with-dependents uninstalls "
                   "them first, --force goes on without them");
        return ExitFailed;
    }
    std::vector<std::string> first;
    // Uses the same removalOrder as the real run below, so the printed order is the order of
    // removal.
    if (inv.has("--dry-run")) {
        for (const BaseString& d : removalOrder(dependents))
            first.push_back(u8(d));
        return runPlan(inv, "uninstall", pu::PlanUninstall, first);
    }
    // The order is worked out once, before the first removal, so the uninstalls do not influence
    // it. A failure stops here: later dependents and the named package are left alone, earlier
    // ones stay removed.
    for (const BaseString& d : removalOrder(dependents)) {
        if (!uninstallOne(u8(d)))
            return ExitFailed;
        first.push_back(u8(d));
    }
    if (!uninstallOne(inv.args[0]))
        return ExitFailed;
    return report(inv, inv.args[0], "uninstall", first);
}

// A package the library left half done (an activation or embedding that failed or was
// interrupted after its oninstall entries ran) has no marker but may have copied files and an
// alias block: the library's repair undoes them under the package's lock.
int runRepair(const Invocation& inv) {
    applySettings(inv);
    // The check also applies to a package that is not installed, since repair needs to read it as
    // a valid package to undo its traces.
    CPackage package(wide(inv.args[0]).text());
    if (!usable(package, "repair"))
        return ExitFailed;
    if (inv.has("--dry-run"))
        return runPlan(inv, "repair", pu::PlanRepair, {});
    // Both outcomes exit with ExitOk. An installed package is not an error here, unlike in
    // repairPackage, which returns false for it.
    if (package.OnRepairPackage() == CPackage::RepairNotNeeded)
        return report(inv, inv.args[0], "repair", {},
                      inv.args[0] + ": installed; nothing to repair (uninstall finishes an "
                                    "interrupted removal and can be run again)");
    return report(inv, inv.args[0], "repair", {}, inv.args[0] + ": repaired; not installed");
}

} // namespace

// The library's repair of a package that is not installed: what a failed or interrupted
// installation left goes.
bool repairPackage(const std::string& id) {
    // Sets no limits and no wait notice itself, so whatever the library was last given applies.
    // Success is read from the state afterwards and not from the result of the repair call.
    CPackage package(wide(id).text());
    package.OnRepairPackage();
    if (package.IsInstalled()) {
        printError("tessaly-pkg: repair: " + id + " is installed; nothing was repaired");
        return false;
    }
    return true;
}

// Appends four commands in the order activate, embed, uninstall, repair. The option names given
// here must match the strings the run functions pass to inv.has, or an option would be accepted
// and have no effect.
void addLifecycleCommands(std::vector<CommandSpec>& table) {
    // Made with the table, not at every start of the program.
    const OptionSpec LockTimeout{
        "--lock-timeout", "SECONDS",
        "fail, with nothing changed, when the package's lock is still held by another operation "
        "after SECONDS (default: wait as long as it takes; a note on standard error after one "
        "second)"};
    const OptionSpec CommandTimeout{
        "--command-timeout", "SECONDS",
        "end an event command, with every process it started, that runs longer than SECONDS; it "
        "counts as a failed entry (default: no limit)"};
    const OptionSpec DryRun{"--dry-run", "",
                            "print what the operation would do, in order, and change nothing (no "
                            "file, lock, stamp, log or journal line)"};
    // Shared by install and uninstall commands, so the wording covers both directions: missing
    // requirements and remaining dependents.
    const OptionSpec Force{"--force", "", "go on although requirements are not met"};

    CommandSpec activate;
    activate.name = "activate";
    activate.args = "ID";
    // Exactly one argument is declared, and the run functions rely on it: they read inv.args[0]
    // without a check.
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
    // The shared options are copied into each command's list, so changing one of the constants
    // above changes it for all commands that list it.
    activate.options = {
        {"--with-requires", "",
         "first activate each package it requires that is not installed, deepest first"},
        Force,
        DryRun,
        LockTimeout,
        CommandTimeout};
    activate.run = runInstall;
    // The spec is moved into the table and must not be used after this line.
    table.push_back(std::move(activate));

    CommandSpec embed;
    // runInstall compares the command name with this exact text; under another name it would
    // activate instead.
    embed.name = "embed";
    embed.args = "ID";
    embed.minArgs = embed.maxArgs = 1;
    embed.summary = "embed a package: as activate, with the marker file .embedded";
    embed.details =
        "A package that is not installed runs its oninstall entries, gets its web aliases and\n"
        "the marker file .embedded; an active package only changes its marker.\n"
        "Exit code 0; 1 when the package is missing or already embedded, or an oninstall\n"
        "entry failed.";
    embed.options = {{"--with-requires", "",
                      "first embed each package it requires that is not installed, deepest first"},
                     Force,
                     DryRun,
                     LockTimeout,
                     CommandTimeout};
    embed.run = runInstall;
    table.push_back(std::move(embed));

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
    // There is no --with-requires here, since removal looks the other way, at the packages that
    // depend on this one.
    uninstall.options = {
        {"--with-dependents", "", "first uninstall each installed package that requires it"},
        Force,
        DryRun,
        LockTimeout,
        CommandTimeout};
    uninstall.run = runUninstall;
    table.push_back(std::move(uninstall));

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
    // Without --force and the --with options, because runRepair looks at neither requirements nor
    // dependents.
    repair.options = {DryRun, LockTimeout, CommandTimeout};
    repair.run = runRepair;
    table.push_back(std::move(repair));
}

} // namespace tool
