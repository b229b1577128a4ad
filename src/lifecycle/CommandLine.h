// The quoting rules of the command lines the event commands hand to the command interpreter:
// which paths may go on a line and how, how a copy or delete entry splits into arguments, and
// how a failed command is echoed into its log without running any part of it again.
#pragma once

#include "tessaly/Array.h"
#include "tessaly/BaseString.h"

#include <string>

namespace tessaly {
namespace commandline {

// The log redirections appended to every shell and Perl command.
extern const WideChar* const AppendOutput;
extern const WideChar* const AppendError;
extern const WideChar* const ErrorToOutput;

// A path the library puts on a command line, as written in the settings: blanks around it and
// one pair of enclosing double quotes are not part of it, nor a verbatim prefix. Throws, naming
// role, when the path holds what the interpreter would change even inside quotes. A null text
// gives an empty path.
BaseString plainPath(const BaseString& text, const WideChar* role);

// The plain path as one word of a command line, enclosed in double quotes unless every character
// is safe bare.
BaseString word(const BaseString& plain);

// The arguments of a copy or delete entry: its value split at blanks outside double quotes (the
// quotes removed), where the text the macros put in (packageFolder, serverRoot) is always one
// piece of an argument, whatever it holds.
Array<std::string> builtinArguments(const BaseString& value, const BaseString& packageFolder,
                                    const BaseString& serverRoot);

// Where the log redirection suffix of a command line begins; its length when there is none.
size_t logSuffixStart(const BaseString& commandLine);

// The command as echo text: the interpreter's special characters outside quotes escaped with
// "^", and an unpaired quote too.
std::string escapeForEcho(const std::string& command);

} // namespace commandline
} // namespace tessaly
