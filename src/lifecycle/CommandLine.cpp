#include "lifecycle/CommandLine.h"

#include "host/Blanks.h"
#include "host/Path.h"
#include "tessaly/Exception.h"
#include "tessaly/util.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tessaly {
namespace commandline {

const WideChar* const AppendOutput = TY_WIDE(" >> ");
const WideChar* const AppendError = TY_WIDE(" 2>> ");
const WideChar* const ErrorToOutput = TY_WIDE(" 2>>&1");

namespace {

const WideChar* const UnsafePath =
    TY_WIDE("The %ls path %ls cannot be handed to the command interpreter: it holds %ls. "
            "Nothing was run.");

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

// What the interpreter changes even inside quotes (a variable reference, a quote, a line end);
// null when c may stand in a quoted path.
const WideChar* unsafeInPath(WideChar c) {
    if (c == '%')
        return TY_WIDE("a \"%\"");
    if (c == '"')
        return TY_WIDE("a double quote");
    if (c == '\r' || c == '\n')
        return TY_WIDE("a line end");
    if (c < 0x20 || c == 0x7F)
        return TY_WIDE("a control character");
    return nullptr;
}

// An ASCII letter or digit or one of \ / : . _ - (the interpreter treats & | < > ^ , ; = ( ) !
// and blanks specially, and a no-break space may count as a blank).
bool isPlainPathCharacter(WideChar c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '\\' || c == '/' || c == ':' || c == '.' || c == '_' || c == '-';
}

// Which characters of value the macros put in: packageFolder and serverRoot, matched left to
// right without overlaps.
std::vector<bool> macroCharacters(const BaseString& value, const BaseString& packageFolder,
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
    return fromMacro;
}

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

} // namespace

BaseString plainPath(const BaseString& text, const WideChar* role) {
    if (text.isNull())
        return BaseString(TY_WIDE(""));
    BaseString path = trimBlanks(text);
    if (path.length() >= 2 && path[0] == '"' && path[path.length() - 1] == '"')
        path = path.substr(1, path.length() - 2);
    path = withoutVerbatimPrefix(path);
    for (size_t i = 0; i < path.length(); ++i)
        if (const WideChar* why = unsafeInPath(path[i]))
            throw Exception(UnsafePath, role, path.text(), why);
    return path;
}

BaseString word(const BaseString& plain) {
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

// As written before the macros were replaced: the text a macro put in (the package folder or the
// server root) is one piece of an argument, blanks and quotes included.
Array<std::string> builtinArguments(const BaseString& value, const BaseString& packageFolder,
                                    const BaseString& serverRoot) {
    const std::vector<bool> fromMacro = macroCharacters(value, packageFolder, serverRoot);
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

// The suffix is one of AppendOutput OUT, AppendOutput OUT ErrorToOutput,
// AppendOutput OUT AppendError ERR or AppendError ERR.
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

// Echoing a failed command must never run a part of it again or redirect into a file it names;
// an unpaired quote is escaped so that the log redirection after it still works.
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

} // namespace commandline
} // namespace tessaly
