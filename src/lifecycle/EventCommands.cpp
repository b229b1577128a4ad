// Package event commands: the oninstall / onuninstall entries run through the command
// interpreter, the Perl interpreter and the built-in file commands, logged to the files the
// entries name.
#include "packaging/CPackage.h"

#include "filecommands/FileCommands.h"
#include "host/Frame.h"
#include "host/Path.h"
#include "host/Programs.h"
#include "host/kxFile.h"
#include "host/platform.h"
#include "lifecycle/EventOperation.h"
#include "lifecycle/PackageGuard.h"
#include "model/Names.h"
#include "tessaly/kxOrvDir.h"
#include "tessaly/util.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace tessaly {

namespace {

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
};
const BuiltinCommand BuiltinCommands[] = {
    {TY_WIDE("copy"), "copyfiles", TY_WIDE("echo Error during file copying"), copyfiles},
    {TY_WIDE("delete"), "deletefiles", TY_WIDE("echo Error during file deletion"), deletefiles},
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

// The redirection suffix appended to every shell and Perl command.
const WideChar* const AppendOutput = TY_WIDE(" >> ");
const WideChar* const AppendError = TY_WIDE(" 2>> ");
const WideChar* const ErrorToOutput = TY_WIDE(" 2>>&1");

const WideChar* const HeaderStart = TY_WIDE("echo ==== ");
const WideChar* const HeaderMiddle = TY_WIDE(" operation logged at ");
const WideChar* const HeaderEnd = TY_WIDE(" ====");
const size_t TimeBuffer = 80;

const WideChar* const EventErrors = TY_WIDE("There were %d package event errors.");
const WideChar* const UnableToInstall = TY_WIDE("Unable to install %ls.");
const WideChar* const UninstallErrors =
    TY_WIDE("There were %d package event errors while uninstalling %ls");

const char* const CommandEcho = "\tCommand: %s\n";
const WideChar* const LogPathRole = TY_WIDE("log file");
const WideChar* const PerlRole = TY_WIDE("Perl interpreter");
const WideChar* const UnsafePath =
    TY_WIDE("The %ls path %ls cannot be handed to the command interpreter: it holds %ls. "
            "Nothing was run.");
const WideChar* const PerlNotFound =
    TY_WIDE("The Perl interpreter %ls was not found in the folders of PATH");
const unsigned long ProgramNotFound = 9009; // what the interpreter gives for an unknown program
const WideChar* const ProcessorStart = TY_WIDE("cmd.exe /c \"");

const char* const ErrorDetected = "echo Error detected in running command ";
struct ExitCodeMessage {
    unsigned long code;
    const char* text;
};
const ExitCodeMessage ExitCodeMessages[] = {
    {2, "Command interpreter cannot be found."},
    {7, "Argument list is too big."},
    {8, "Command-interpreter file has invalid format and is not executable."},
    {12, "Not enough memory is available to execute command."},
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

bool isDelimiterBlank(WideChar c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0x00A0;
}

// Creates the folder of a log file.
void makeLogFolder(const BaseString& logPath) {
    BaseString folder;
    kxFileName::ExtractPathname(logPath, folder);
    kxFile::MakeDirectory(folder);
}

BaseString trimmed(const BaseString& text) {
    size_t begin = 0;
    size_t end = text.length();
    while (begin < end && isDelimiterBlank(text[begin]))
        ++begin;
    while (end > begin && isDelimiterBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// The interpreter takes no verbatim prefix: "\\?\C:\x" is handed over as "C:\x" and
// "\\?\UNC\server\share\x" as "\\server\share\x".
BaseString withoutVerbatimPrefix(const BaseString& text) {
    path::Root root = path::parseRoot(text.text());
    if (root.kind == path::VolumeKind::VerbatimDrive)
        return text.substr(4);
    if (root.kind == path::VolumeKind::VerbatimNetwork && root.serverBegin == 8) {
        BaseString network(TY_WIDE("\\\\"));
        network.append(text.substr(8));
        return network;
    }
    return text;
}

// A path the library puts on a command line, as written in the settings: blanks around it and
// one pair of enclosing double quotes are not part of it, nor a verbatim prefix. What the
// interpreter would change even inside quotes (a variable reference, a quote, a line end) cannot be
// passed at all.
BaseString plainCommandPath(const BaseString& text, const WideChar* role) {
    if (text.isNull())
        return BaseString(TY_WIDE(""));
    BaseString path = trimmed(text);
    if (path.length() >= 2 && path[0] == '"' && path[path.length() - 1] == '"')
        path = path.substr(1, path.length() - 2);
    path = withoutVerbatimPrefix(path);
    for (size_t i = 0; i < path.length(); ++i) {
        WideChar c = path[i];
        const WideChar* why = nullptr;
        if (c == '%')
            why = TY_WIDE("a \"%\"");
        else if (c == '"')
            why = TY_WIDE("a double quote");
        else if (c == '\r' || c == '\n')
            why = TY_WIDE("a line end");
        else if (c < 0x20 || c == 0x7F)
            why = TY_WIDE("a control character");
        if (why)
            throw Exception(UnsafePath, role, path.text(), why);
    }
    return path;
}

bool isPlainPathCharacter(WideChar c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '\\' || c == '/' || c == ':' || c == '.' || c == '_' || c == '-';
}

// The path as one word of a command line: enclosed in double quotes unless every character of
// it is an ASCII letter or digit or one of \ / : . _ - (the interpreter treats & | < > ^ , ; = ( )
// ! and blanks specially, and a no-break space may count as a blank).
BaseString commandWord(const BaseString& plain) {
    for (size_t i = 0; i < plain.length(); ++i) {
        if (!isPlainPathCharacter(plain[i])) {
            BaseString quoted(TY_WIDE("\""));
            quoted.append(plain);
            quoted.append(WideChar('"'));
            return quoted;
        }
    }
    return plain;
}

const BuiltinCommand* builtinCommand(const BaseString& name) {
    for (const BuiltinCommand& b : BuiltinCommands)
        if (isName(name, b.entry))
            return &b;
    return nullptr;
}

// The arguments of a copy or delete entry: its value split at blanks outside double quotes (the
// quotes themselves removed), as written before the macros were replaced. The text a macro put
// in (the package folder or the server root) is therefore one piece of an argument, blanks and
// quotes included, whatever the folders are called.
Array<std::string> builtinArguments(const BaseString& value, const BaseString& packageFolder,
                                    const BaseString& serverRoot) {
    std::vector<bool> fromMacro(value.length(), false);
    const BaseString* expansions[] = {&packageFolder, &serverRoot};
    for (size_t i = 0; i < value.length();) {
        size_t matched = 0;
        for (const BaseString* e : expansions)
            if (!e->isEmpty() && e->length() <= value.length() - i &&
                std::equal(e->text(), e->text() + e->length(), value.text() + i)) {
                matched = e->length();
                break;
            }
        if (matched == 0) {
            ++i;
            continue;
        }
        for (size_t k = 0; k < matched; ++k)
            fromMacro[i + k] = true;
        i += matched;
    }
    Array<std::string> parts;
    BaseString part(TY_WIDE(""));
    bool inPart = false;
    bool quoted = false;
    for (size_t i = 0; i < value.length(); ++i) {
        WideChar c = value[i];
        if (!fromMacro[i] && c == '"') {
            quoted = !quoted;
            inPart = true;
        } else if (!fromMacro[i] && c == ' ' && !quoted) {
            if (inPart)
                parts.add(part.toUtf8());
            part.clear();
            inPart = false;
        } else {
            part.append(c);
            inPart = true;
        }
    }
    if (inPart)
        parts.add(part.toUtf8());
    return parts;
}

// The entry's arguments after the command name; the log files go last so that they override
// any written in the value.
bool runBuiltin(const BuiltinCommand& builtin, const Array<std::string>& parts,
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
    std::vector<char*> argv;
    for (std::string& a : arguments)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    return builtin.run(static_cast<int>(arguments.size()), argv.data());
}

// --- the text LogError echoes ---------------------------------------------------------------

bool endsWithAt(const BaseString& s, size_t end, const WideChar* marker) {
    size_t n = util::length(marker);
    if (end < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (s[end - n + i] != marker[i])
            return false;
    return true;
}

// Start of the redirection target that ends at end: a quoted path or a word without blanks.
size_t targetStart(const BaseString& s, size_t end) {
    if (end == 0)
        return BaseString::npos;
    if (s[end - 1] == '"') {
        for (size_t i = end - 1; i-- > 0;)
            if (s[i] == '"')
                return i;
        return BaseString::npos;
    }
    size_t start = end;
    while (start > 0 && s[start - 1] != ' ')
        --start;
    return start < end ? start : BaseString::npos;
}

// Where the log redirection suffix that DoEventCommand appends begins (AppendOutput OUT,
// AppendOutput OUT ErrorToOutput, AppendOutput OUT AppendError ERR or AppendError ERR); the
// length of the text when there is none.
size_t logSuffixStart(const BaseString& s) {
    const size_t outLength = util::length(AppendOutput);
    const size_t errLength = util::length(AppendError);
    size_t end = s.length();
    if (endsWithAt(s, end, ErrorToOutput)) {
        size_t t = targetStart(s, end - util::length(ErrorToOutput));
        if (t != BaseString::npos && endsWithAt(s, t, AppendOutput))
            return t - outLength;
        return end;
    }
    size_t t = targetStart(s, end);
    if (t == BaseString::npos)
        return end;
    if (endsWithAt(s, t, AppendError)) {
        size_t cut = t - errLength;
        size_t t2 = targetStart(s, cut);
        if (t2 != BaseString::npos && endsWithAt(s, t2, AppendOutput))
            cut = t2 - outLength;
        return cut;
    }
    if (endsWithAt(s, t, AppendOutput))
        return t - outLength;
    return end;
}

// The command as echo text: the interpreter's special characters outside quotes escaped with
// "^", so that echoing a failed command never runs a part of it again or redirects into a file
// it names. An unpaired quote is escaped too, so that the log redirection after it still works.
std::string escapeForEcho(const std::string& body) {
    size_t quotes = 0;
    for (char c : body)
        if (c == '"')
            ++quotes;
    size_t unpaired = quotes % 2 ? body.rfind('"') : std::string::npos;
    std::string out;
    bool inQuote = false;
    for (size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (c == '"') {
            if (i == unpaired) {
                out += "^\"";
                continue;
            }
            inQuote = !inQuote;
        } else if (!inQuote && std::strchr("&|<>^", c)) {
            out.push_back('^');
        }
        out.push_back(c);
    }
    return out;
}

} // namespace

void CPackage::DoEventCommand(Array<NameValue_Tag>& settings, int operation) {
    frame(ClassName, TY_WIDE("DoEventCommand"), [&] {
        requireConfinedPackage(*this);
        if (settings.getSize() == 0)
            return;
        BaseString out(TY_WIDE(""));
        BaseString err(TY_WIDE(""));
        for (const NameValue_Tag& entry : settings) {
            if (isName(entry.name, EntryStdout))
                out = entry.value;
            else if (isName(entry.name, EntryStderr))
                err = entry.value;
        }

        // Every path the library itself puts on a command line is checked before anything runs.
        const BaseString outPath = plainCommandPath(out, LogPathRole);
        const BaseString errPath = plainCommandPath(err, LogPathRole);
        // Compared as paths: blanks around them and quotes do not make another file.
        bool sameFile = util::strcmpAdvanced(outPath, errPath, 1) == 0;
        out = commandWord(outPath);
        err = commandWord(errPath);
        // The Perl interpreter by an absolute path; empty when it cannot be found.
        BaseString perlName;
        BaseString perlCommand(TY_WIDE(""));
        for (const NameValue_Tag& entry : settings) {
            if (isName(entry.name, EntryPerl)) {
                perlName =
                    plainCommandPath(kxOrvDir::GetDirectory(kxOrvDir::PerlInterpreter), PerlRole);
                BaseString found = platform::findProgram(perlName.text());
                if (!found.isEmpty())
                    perlCommand = commandWord(plainCommandPath(found, PerlRole));
                break;
            }
        }

        BaseString suffix(TY_WIDE(""));
        if (!out.isEmpty() || !err.isEmpty()) {
            if (!out.isEmpty())
                makeLogFolder(outPath);
            if (!err.isEmpty() && !sameFile)
                makeLogFolder(errPath);

            BaseString header(HeaderStart);
            header.append(operationText(operation));
            header.append(HeaderMiddle);
            char time[TimeBuffer] = {0};
            util::ctime(platform::currentTime(), time, sizeof time);
            for (const char* p = time; *p; ++p)
                header.append(static_cast<WideChar>(static_cast<unsigned char>(*p)));
            header.truncate(header.length() - 1); // the line end of the time text
            header.append(HeaderEnd);

            unsigned long code = 0;
            if (!out.isEmpty()) {
                suffix = BaseString(AppendOutput) + out;
                BaseString command = header + AppendOutput + out;
                SystemCall(command, false, code);
            }
            if (!err.isEmpty()) {
                if (sameFile) {
                    suffix.append(ErrorToOutput);
                } else {
                    suffix.append(AppendError);
                    suffix.append(err);
                    BaseString command = header + AppendOutput + err;
                    SystemCall(command, false, code);
                }
            }
        }

        int errors = 0;
        for (size_t i = 0; i < settings.getSize(); ++i) {
            const NameValue_Tag& entry = settings[i];
            bool shell = isName(entry.name, EntryCommand);
            bool perl = !shell && isName(entry.name, EntryPerl);
            if (shell || perl) {
                BaseString commandLine;
                if (perl) {
                    commandLine = perlCommand.isEmpty() ? perlName : perlCommand;
                    commandLine.append(TY_WIDE(" "));
                    commandLine.append(entry.value);
                } else {
                    commandLine = entry.value;
                }
                if (!suffix.isEmpty())
                    commandLine.append(suffix);
                unsigned long code = 1;
                if (perl && perlCommand.isEmpty()) {
                    // Not started at all: a bare name is never looked for in the current folder.
                    ++errors;
                    Exception::warn(PerlNotFound, perlName.text());
                    LogError(ProgramNotFound, commandLine);
                } else if (!SystemCall(commandLine, true, code)) {
                    ++errors;
                    LogError(code, commandLine);
                }
            } else if (const BuiltinCommand* builtin = builtinCommand(entry.name)) {
                // A failed copy or delete always counts (an installation whose files were not
                // copied has failed); it is told to the error log when there is one.
                Array<std::string> parts =
                    builtinArguments(entry.value, GetFullPath(), m_serverRoot);
                if (!runBuiltin(*builtin, parts, outPath, errPath)) {
                    ++errors;
                    if (!err.isEmpty()) {
                        BaseString echo = BaseString(builtin->failedEcho) + AppendOutput + err;
                        unsigned long code = 0;
                        SystemCall(echo, false, code);
                    }
                }
            }
        }

        if (errors > 0) {
            if (operation == eventCode(EventOperation::Uninstall)) {
                Exception::warn(UninstallErrors, errors, GetPackageId());
                return;
            }
            Exception e(EventErrors, errors);
            e.appendMessage(UnableToInstall, GetPackageId());
            throw e;
        }
    });
}

bool CPackage::SystemCall(BaseString& command, bool echo, unsigned long& exitCode) {
    return frame(ClassName, TY_WIDE("SystemCall"), [&] {
        exitCode = 1;
        if (echo) {
            std::printf(CommandEcho, command.toUtf8().c_str());
            std::fflush(stdout);
        }
        BaseString commandLine(ProcessorStart);
        commandLine.append(command);
        commandLine.append(WideChar('"'));
        unsigned long code = 1;
        if (!platform::runProcess(commandLine, command, code))
            return false;
        exitCode = code;
        return code == 0;
    });
}

void CPackage::CheckDelimiters(BaseString& text) {
    frame(ClassName, TY_WIDE("CheckDelimiters"), [&] {
        if (text.isNull())
            return;
        size_t begin = 0;
        size_t end = text.length();
        while (begin < end && isDelimiterBlank(text[begin]))
            ++begin;
        while (end > begin && isDelimiterBlank(text[end - 1]))
            --end;
        BaseString trimmed = text.substr(begin, end - begin);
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
        size_t cut = logSuffixStart(command);
        std::string line = ErrorDetected + escapeForEcho(command.substr(0, cut).toUtf8()) +
                           command.substr(cut, command.length() - cut).toUtf8();
        platform::runSystem(line.c_str());

        std::string message;
        for (const ExitCodeMessage& m : ExitCodeMessages)
            if (m.code == exitCode)
                message = m.text;
        if (message.empty())
            message =
                ErrorCodeIs + std::to_string(static_cast<int32_t>(static_cast<uint32_t>(exitCode)));
        std::string second = "echo " + message;
        platform::runSystem(second.c_str());
    });
}

} // namespace tessaly
