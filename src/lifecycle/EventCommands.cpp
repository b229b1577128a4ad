// Package event commands: the oninstall / onuninstall entries run through the command
// interpreter, the Perl interpreter and the built-in file commands, logged to the files the
// entries name.
#include "packaging/CPackage.h"

#include "filecommands/FileCommands.h"
#include "host/Blanks.h"
#include "host/Frame.h"
#include "host/Programs.h"
#include "host/kxFile.h"
#include "host/platform.h"
#include "lifecycle/CommandLine.h"
#include "lifecycle/EventOperation.h"
#include "lifecycle/OperationSettings.h"
#include "lifecycle/PackageGuard.h"
#include "lifecycle/Plan.h"
#include "model/Names.h"
#include "tessaly/kxOrvDir.h"
#include "tessaly/util.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace tessaly {

namespace {

using commandline::AppendError;
using commandline::AppendOutput;
using commandline::ErrorToOutput;
using NameValue = CPackage::NameValue_Tag;

const WideChar* const ClassName = names::PackageClass;

const WideChar* const EntryStdout = TY_WIDE("stdout");
const WideChar* const EntryStderr = TY_WIDE("stderr");
const WideChar* const EntryCommand = TY_WIDE("command");
const WideChar* const EntryPerl = TY_WIDE("perl");

// The built-in file commands, run in process.
struct BuiltinCommand {
    const WideChar* entry;
    const char* command;
    const WideChar* failedEcho; // logged when the command fails and an error log is set
    bool (*run)(int argc, char** argv);
    void (*plan)(int argc, char** argv, std::vector<PlannedFile>& files);
    packageutils::PlanStepKind fileStep;
};
const BuiltinCommand BuiltinCommands[] = {
    {TY_WIDE("copy"), "copyfiles", TY_WIDE("echo Error during file copying"), copyfiles,
     plancopyfiles, packageutils::StepCopy},
    {TY_WIDE("delete"), "deletefiles", TY_WIDE("echo Error during file deletion"), deletefiles,
     plandeletefiles, packageutils::StepDelete},
};
const char* const StdoutOption = "-stdout";
const char* const StderrOption = "-stderr";

struct OperationText {
    EventOperation operation;
    const WideChar* text;
};
const OperationText OperationTexts[] = {
    {EventOperation::Activate, TY_WIDE("Activate Package")},
    {EventOperation::Embed, TY_WIDE("Embed Package")},
    {EventOperation::Uninstall, TY_WIDE("Deactivate Package")},
};
const WideChar* const UnknownOperation = TY_WIDE("Unknown");

const WideChar* const HeaderStart = TY_WIDE("echo ==== ");
const WideChar* const HeaderMiddle = TY_WIDE(" operation logged at ");
const WideChar* const HeaderEnd = TY_WIDE(" ====");
const size_t TimeBuffer = 80;

const WideChar* const EventErrors = TY_WIDE("There were %d package event errors.");
const WideChar* const UnableToInstall = TY_WIDE("Unable to install %ls.");
const WideChar* const UninstallErrors =
    TY_WIDE("There were %d package event errors while uninstalling %ls");

const char* const CommandEcho = "\tCommand: %s\n";
const WideChar* const CommandTimedOut =
    TY_WIDE("The command %ls ran past its time limit of %ld ms and was ended with every process "
            "it started");
const WideChar* const LogPathRole = TY_WIDE("log file");
const WideChar* const PerlRole = TY_WIDE("Perl interpreter");
const WideChar* const PerlNotFound =
    TY_WIDE("The Perl interpreter %ls was not found in the folders of PATH");
const unsigned long ProgramNotFound = 9009; // what the interpreter gives for an unknown program
const WideChar* const ProcessorStart = TY_WIDE("cmd.exe /c \"");

const char* const ErrorDetected = "echo Error detected in running command ";
const unsigned long TimedOutCode = 1460; // a command ended at its time limit
struct ExitCodeMessage {
    unsigned long code;
    const char* text;
};
const ExitCodeMessage ExitCodeMessages[] = {
    {2, "Command interpreter cannot be found."},
    {7, "Argument list is too big."},
    {8, "Command-interpreter file has invalid format and is not executable."},
    {12, "Not enough memory is available to execute command."},
    {TimedOutCode, "The command ran past its time limit and was ended."},
};
const char* const ErrorCodeIs = "Error code is ";

bool isName(const BaseString& name, const WideChar* entry) {
    return util::strcmpAdvanced(name, entry, 1) == 0;
}

const WideChar* operationText(int operation) {
    for (const OperationText& o : OperationTexts)
        if (eventCode(o.operation) == operation)
            return o.text;
    return UnknownOperation;
}

const BuiltinCommand* builtinCommand(const BaseString& name) {
    for (const BuiltinCommand& b : BuiltinCommands)
        if (isName(name, b.entry))
            return &b;
    return nullptr;
}

// --- what the entries would run -------------------------------------------------------------

// The log files of the entries: plain paths, and the words that name them on a command line
// (empty when that log is not kept).
struct LogTargets {
    BaseString outPath;
    BaseString errPath;
    BaseString out;
    BaseString err;
    bool sameFile = false;
    BaseString suffix; // the redirections every shell and Perl command line ends with

    bool any() const { return !out.isEmpty() || !err.isEmpty(); }
};

// The last stdout and stderr entries name the logs. Every path the library itself puts on a
// command line is checked here, before anything runs.
LogTargets logTargets(const Array<NameValue>& settings) {
    BaseString out(TY_WIDE(""));
    BaseString err(TY_WIDE(""));
    for (const NameValue& entry : settings) {
        if (isName(entry.name, EntryStdout))
            out = entry.value;
        else if (isName(entry.name, EntryStderr))
            err = entry.value;
    }
    LogTargets logs;
    logs.outPath = commandline::plainPath(out, LogPathRole);
    logs.errPath = commandline::plainPath(err, LogPathRole);
    // Compared as paths: blanks around them and quotes do not make another file.
    logs.sameFile = util::strcmpAdvanced(logs.outPath, logs.errPath, 1) == 0;
    logs.out = commandline::word(logs.outPath);
    logs.err = commandline::word(logs.errPath);
    logs.suffix = BaseString(TY_WIDE(""));
    if (!logs.out.isEmpty())
        logs.suffix = BaseString(AppendOutput) + logs.out;
    if (!logs.err.isEmpty()) {
        if (logs.sameFile) {
            logs.suffix.append(ErrorToOutput);
        } else {
            logs.suffix.append(AppendError);
            logs.suffix.append(logs.err);
        }
    }
    return logs;
}

// The Perl interpreter as configured, and as a command word by its absolute path (empty when it
// cannot be found); both empty when no entry runs Perl.
struct PerlProgram {
    BaseString name;
    BaseString command;
};

PerlProgram perlProgram(const Array<NameValue>& settings) {
    PerlProgram perl;
    perl.command = BaseString(TY_WIDE(""));
    for (const NameValue& entry : settings) {
        if (isName(entry.name, EntryPerl)) {
            perl.name =
                commandline::plainPath(kxOrvDir::GetDirectory(kxOrvDir::PerlInterpreter), PerlRole);
            BaseString found = platform::findProgram(perl.name.text());
            if (!found.isEmpty())
                perl.command = commandline::word(commandline::plainPath(found, PerlRole));
            break;
        }
    }
    return perl;
}

enum class EntryKind { Shell, Perl, MissingPerl, Builtin };

// One entry as it would run: the whole command line of a shell or Perl entry (log redirections
// included), or the built-in command with its arguments. Entries of other names run nothing.
struct PlannedEntry {
    EntryKind kind;
    BaseString commandLine;
    const BuiltinCommand* builtin = nullptr;
    Array<std::string> arguments;
};

// The text the macros put into builtin entries. serverRoot is the package's own member, filled
// by GetFullPath, and read only after it.
struct MacroTexts {
    const CPackage& package;
    const BaseString& serverRoot;
};

std::vector<PlannedEntry> planEntries(const Array<NameValue>& settings, const LogTargets& logs,
                                      const PerlProgram& perl, const MacroTexts& macros) {
    std::vector<PlannedEntry> plan;
    for (const NameValue& entry : settings) {
        PlannedEntry planned;
        bool shell = isName(entry.name, EntryCommand);
        bool perlEntry = !shell && isName(entry.name, EntryPerl);
        if (shell || perlEntry) {
            if (perlEntry) {
                planned.kind = perl.command.isEmpty() ? EntryKind::MissingPerl : EntryKind::Perl;
                planned.commandLine = perl.command.isEmpty() ? perl.name : perl.command;
                planned.commandLine.append(TY_WIDE(" "));
                planned.commandLine.append(entry.value);
            } else {
                planned.kind = EntryKind::Shell;
                planned.commandLine = entry.value;
            }
            if (!logs.suffix.isEmpty())
                planned.commandLine.append(logs.suffix);
        } else if (const BuiltinCommand* builtin = builtinCommand(entry.name)) {
            planned.kind = EntryKind::Builtin;
            planned.builtin = builtin;
            const BaseString packageFolder(macros.package.GetFullPath());
            planned.arguments =
                commandline::builtinArguments(entry.value, packageFolder, macros.serverRoot);
        } else {
            continue;
        }
        plan.push_back(std::move(planned));
    }
    return plan;
}

// --- running them ---------------------------------------------------------------------------

// How entries reach the command interpreter: CPackage::SystemCall and CPackage::LogError.
struct Interpreter {
    bool (*systemCall)(BaseString& command, bool echo, unsigned long& exitCode);
    std::function<void(unsigned long, const BaseString&)> logError;
};

// Creates the folder of a log file.
void makeLogFolder(const BaseString& logPath) {
    BaseString folder;
    kxFileName::ExtractPathname(logPath, folder);
    kxFile::MakeDirectory(folder);
}

BaseString logHeader(int operation) {
    BaseString header(HeaderStart);
    header.append(operationText(operation));
    header.append(HeaderMiddle);
    char time[TimeBuffer] = {0};
    util::ctime(platform::currentTime(), time, sizeof time);
    for (const char* p = time; *p; ++p)
        header.append(static_cast<WideChar>(static_cast<unsigned char>(*p)));
    header.truncate(header.length() - 1); // the line end of the time text
    header.append(HeaderEnd);
    return header;
}

// Creates the log folders and writes the operation's header line into each log.
void startLogs(const LogTargets& logs, int operation, const Interpreter& interpreter) {
    if (!logs.any())
        return;
    if (!logs.out.isEmpty())
        makeLogFolder(logs.outPath);
    if (!logs.err.isEmpty() && !logs.sameFile)
        makeLogFolder(logs.errPath);
    const BaseString header = logHeader(operation);
    unsigned long code = 0;
    if (!logs.out.isEmpty()) {
        BaseString command = header + AppendOutput + logs.out;
        interpreter.systemCall(command, false, code);
    }
    if (!logs.err.isEmpty() && !logs.sameFile) {
        BaseString command = header + AppendOutput + logs.err;
        interpreter.systemCall(command, false, code);
    }
}

// The entry's arguments after the command name; the log files go last so that they override
// any written in the value.
std::vector<std::string> builtinArgv(const BuiltinCommand& builtin, const Array<std::string>& parts,
                                     const BaseString& out, const BaseString& err) {
    std::vector<std::string> arguments;
    arguments.push_back(builtin.command);
    for (const std::string& part : parts)
        arguments.push_back(part);
    if (!out.isEmpty()) {
        arguments.push_back(StdoutOption);
        arguments.push_back(out.toUtf8());
    }
    if (!err.isEmpty()) {
        arguments.push_back(StderrOption);
        arguments.push_back(err.toUtf8());
    }
    return arguments;
}

template <typename Run> auto withArgv(std::vector<std::string>& arguments, Run run) {
    std::vector<char*> argv;
    for (std::string& a : arguments)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    return run(static_cast<int>(arguments.size()), argv.data());
}

bool runBuiltin(const BuiltinCommand& builtin, const Array<std::string>& parts,
                const BaseString& out, const BaseString& err) {
    std::vector<std::string> arguments = builtinArgv(builtin, parts, out, err);
    return withArgv(arguments, builtin.run);
}

// A dry run: each entry as it would run, and for a built-in the files it would copy or delete.
void recordEntries(const std::vector<PlannedEntry>& plan, const LogTargets& logs) {
    Array<packageutils::PlanStep>& steps = *plan::recording();
    for (const PlannedEntry& entry : plan) {
        packageutils::PlanStep& step = steps.addNew();
        step.outLog = logs.outPath;
        step.errLog = logs.sameFile ? logs.outPath : logs.errPath;
        if (entry.kind != EntryKind::Builtin) {
            step.kind = packageutils::StepCommand;
            step.text = entry.commandLine;
            continue;
        }
        step.kind = packageutils::StepBuiltin;
        std::vector<std::string> arguments =
            builtinArgv(*entry.builtin, entry.arguments, logs.outPath, logs.errPath);
        std::string line;
        for (const std::string& a : arguments)
            line += (line.empty() ? "" : " ") + a;
        step.text = BaseString::fromUtf8(line);
        std::vector<PlannedFile> files;
        withArgv(arguments, [&](int argc, char** argv) { entry.builtin->plan(argc, argv, files); });
        for (const PlannedFile& file : files) {
            packageutils::PlanStep& f = steps.addNew();
            f.kind = entry.builtin->fileStep;
            f.text = entry.builtin->fileStep == packageutils::StepCopy ? file.from : file.to;
            f.target = entry.builtin->fileStep == packageutils::StepCopy ? file.to : BaseString();
            f.exists = file.exists;
        }
    }
}

// Runs one planned entry; false when it failed, which has then been logged.
bool runEntry(const PlannedEntry& entry, const LogTargets& logs, const PerlProgram& perl,
              const Interpreter& interpreter) {
    switch (entry.kind) {
    case EntryKind::MissingPerl:
        // Not started at all: a bare name is never looked for in the current folder.
        Exception::warn(PerlNotFound, perl.name.text());
        interpreter.logError(ProgramNotFound, entry.commandLine);
        return false;
    case EntryKind::Shell:
    case EntryKind::Perl: {
        BaseString commandLine = entry.commandLine;
        unsigned long code = 1;
        if (interpreter.systemCall(commandLine, true, code))
            return true;
        interpreter.logError(code, commandLine);
        return false;
    }
    case EntryKind::Builtin:
        // A failed copy or delete always counts (an installation whose files were not copied
        // has failed); it is told to the error log when there is one.
        if (runBuiltin(*entry.builtin, entry.arguments, logs.outPath, logs.errPath))
            return true;
        if (!logs.err.isEmpty()) {
            BaseString echo = BaseString(entry.builtin->failedEcho) + AppendOutput + logs.err;
            unsigned long code = 0;
            interpreter.systemCall(echo, false, code);
        }
        return false;
    }
    return true;
}

// Failed events end an installation with an exception; an uninstallation goes on, warned.
void reportErrors(int errors, int operation, const WideChar* packageId) {
    if (errors == 0)
        return;
    if (operation == eventCode(EventOperation::Uninstall)) {
        Exception::warn(UninstallErrors, errors, packageId);
        return;
    }
    Exception e(EventErrors, errors);
    e.appendMessage(UnableToInstall, packageId);
    throw e;
}

} // namespace

void CPackage::DoEventCommand(Array<NameValue_Tag>& settings, int operation) {
    frame(ClassName, TY_WIDE("DoEventCommand"), [&] {
        requireConfinedPackage(*this);
        if (settings.getSize() == 0)
            return;
        const LogTargets logs = logTargets(settings);
        const PerlProgram perl = perlProgram(settings);
        const std::vector<PlannedEntry> plan =
            planEntries(settings, logs, perl, MacroTexts{*this, m_serverRoot});
        if (plan::recording()) {
            recordEntries(plan, logs);
            return;
        }

        const Interpreter interpreter{
            &CPackage::SystemCall,
            [this](unsigned long code, const BaseString& command) { LogError(code, command); }};
        startLogs(logs, operation, interpreter);
        int errors = 0;
        for (const PlannedEntry& entry : plan)
            if (!runEntry(entry, logs, perl, interpreter))
                ++errors;
        reportErrors(errors, operation, GetPackageId());
    });
}

bool CPackage::SystemCall(BaseString& command, bool echo, unsigned long& exitCode) {
    return frame(ClassName, TY_WIDE("SystemCall"), [&] {
        exitCode = 1;
        packageutils::CommandEcho where = operationsettings::commandEcho();
        if (echo && where != packageutils::EchoOff) {
            FILE* stream = where == packageutils::EchoToStderr ? stderr : stdout;
            std::fflush(stdout); // keeps the two streams in order when both go to one place
            std::fprintf(stream, CommandEcho, command.toUtf8().c_str());
            std::fflush(stream);
        }
        BaseString commandLine(ProcessorStart);
        commandLine.append(command);
        commandLine.append(WideChar('"'));
        unsigned long code = 1;
        const long limit = operationsettings::commandTimeLimit();
        platform::RunSettings settings;
        settings.limitMs = static_cast<unsigned long>(limit);
        // What keeps the echo off standard output keeps the commands' own output off it too.
        settings.outputToError = where == packageutils::EchoToStderr;
        bool timedOut = false;
        if (!platform::runProcessWithin(commandLine, command, settings, code, timedOut))
            return false;
        if (timedOut)
            Exception::warn(CommandTimedOut, command.text(), limit);
        exitCode = code;
        return code == 0;
    });
}

void CPackage::CheckDelimiters(BaseString& text) {
    frame(ClassName, TY_WIDE("CheckDelimiters"), [&] {
        if (text.isNull())
            return;
        BaseString trimmed = trimBlanks(text);
        if (!trimmed.isEmpty() && trimmed.find(WideChar(' '), 1) != BaseString::npos &&
            trimmed[0] != '"') {
            BaseString quoted(TY_WIDE("\""));
            quoted.append(trimmed);
            quoted.append(WideChar('"'));
            trimmed = quoted;
        }
        text = trimmed;
    });
}

void CPackage::LogError(unsigned long exitCode, const BaseString& command) {
    frameDropping(ClassName, TY_WIDE("LogError"), [&] {
        // The log redirection at the end stays working; the command itself is only text.
        size_t cut = commandline::logSuffixStart(command);
        const std::string logs = command.substr(cut, command.length() - cut).toUtf8();
        // What is not logged goes where the command echo goes, off a standard output the
        // embedding program keeps for itself.
        const std::string unlogged =
            operationsettings::commandEcho() == packageutils::EchoToStderr ? " 1>&2" : "";
        std::string line = ErrorDetected +
                           commandline::escapeForEcho(command.substr(0, cut).toUtf8()) +
                           (logs.empty() ? unlogged : logs);
        platform::runSystem(line.c_str());

        std::string message;
        for (const ExitCodeMessage& m : ExitCodeMessages)
            if (m.code == exitCode)
                message = m.text;
        if (message.empty())
            message =
                ErrorCodeIs + std::to_string(static_cast<int32_t>(static_cast<uint32_t>(exitCode)));
        // A command ended at its limit is told to the log as well.
        std::string second =
            "echo " + message + (exitCode == TimedOutCode && !logs.empty() ? logs : unlogged);
        platform::runSystem(second.c_str());
    });
}

} // namespace tessaly
