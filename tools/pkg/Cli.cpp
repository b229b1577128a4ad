/*
 * Turns the words of a command line into a ParsedLine and writes the help texts from the same
 * command and option tables. One pass of LineParser sorts the words into global settings, a group,
 * a command, its options and its arguments; the argument counts are checked after the last word. A
 * command's own options are looked up in the command already found, so they must follow it, while
 * global options may stand on either side. Usage errors leave as UsageError, carrying the usage
 * line that fits what was recognised so far.
 */
#include "Cli.h"

#include <algorithm>
#include <cctype>

namespace tool {

namespace {

const char* const ProgramName = "tessaly-pkg";
const char* const GlobalUsage = "[--root DIR] [--drive X=DIR]...";

// The global option of that name in the table the help is made of, or null ("--help" is not
// looked up here: it is parsed before).
const GlobalOption* findGlobal(const std::string& name) {
    for (const GlobalOption& o : globalOptions())
        if (name == o.name)
            return &o;
    return nullptr;
}

bool isGlobalWithValue(const std::string& name) {
    const GlobalOption* o = findGlobal(name);
    // An empty value string marks a flag, so the test reads its first character; a table entry
    // must therefore hold "" there and not null.
    return o && *o->value;
}

bool isGlobalFlag(const std::string& name) {
    const GlobalOption* o = findGlobal(name);
    return o && !*o->value;
}

// A word that starts with "-" but is a negative number is an argument, not an option.
bool looksLikeOption(const std::string& word) {
    // A lone "-" is too short to be an option and passes as an argument. "-5" is an argument too,
    // while "-x" and "-.5" count as options, since the character after the dash decides.
    if (word.size() < 2 || word[0] != '-')
        return false;
    return !std::isdigit(static_cast<unsigned char>(word[1]));
}

std::string groupOf(const CommandSpec& command) {
    // "data find" gives "data"; a name without a blank, such as "list", gives an empty string,
    // which stands for no group.
    size_t blank = command.name.find(' ');
    return blank == std::string::npos ? std::string() : command.name.substr(0, blank);
}

bool isGroup(const std::string& word, const std::vector<CommandSpec>& table) {
    for (const CommandSpec& c : table)
        if (groupOf(c) == word)
            return true;
    return false;
}

const CommandSpec* findCommand(const std::string& name, const std::vector<CommandSpec>& table) {
    for (const CommandSpec& c : table)
        if (c.name == name)
            return &c;
    return nullptr;
}

// Skips the group and its blank in each name, then joins what is left: find, get and set become
// "find, get or set". The last name is joined by "or", so two names read "find or get".
std::string subcommandList(const std::string& group, const std::vector<CommandSpec>& table) {
    std::vector<std::string> names;
    for (const CommandSpec& c : table)
        if (groupOf(c) == group)
            names.push_back(c.name.substr(group.size() + 1));
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            text += i + 1 == names.size() ? " or " : ", ";
        text += names[i];
    }
    return text;
}

// Two columns, the second wrapped at 88 characters and indented under itself.
void addRow(std::string& text, const std::string& left, const std::string& right, size_t width) {
    std::string line = "  " + left;
    // The left text has its own line when fewer than two blanks would remain before the second
    // column. At width 16, "--drive X=DIR" makes a line of 15 characters and shares it with the
    // help; "--library-paths" makes 17 and stands alone.
    if (line.size() + 2 > width + 2) {
        text += line + "\n";
        line.clear();
    }
    line.resize(width + 2, ' ');
    size_t column = line.size();
    std::string word;
    size_t pos = 0;
    bool first = true;
    // The bound includes right.size(), so an empty right still passes once with an empty word.
    // After the last word pos is size + 1, which ends the loop.
    while (pos <= right.size()) {
        size_t end = right.find(' ', pos);
        if (end == std::string::npos)
            end = right.size();
        word = right.substr(pos, end - pos);
        // Wrapping happens between words: the first word stays on the row whatever its length, and
        // a word too long for the column is put on a line of its own unbroken.
        if (!first && line.size() + 1 + word.size() > 88) {
            text += line + "\n";
            line.assign(column, ' ');
            line += word;
        } else {
            if (!first)
                line += ' ';
            line += word;
        }
        first = false;
        pos = end + 1;
    }
    text += line + "\n";
}

std::string optionLeft(const OptionSpec& o) {
    return o.value.empty() ? o.name : o.name + " " + o.value;
}

} // namespace

const std::vector<GlobalOption>& globalOptions() {
    // Built on the first call and kept until the program ends, so the pointers findGlobal returns
    // stay valid.
    static const std::vector<GlobalOption> options = {
        {"--root", "DIR",
         "the server root folder, the one that holds apps (default: TESSALY_ROOT)"},
        {"--drive", "X=DIR",
         "map drive X: of the library's Windows-style paths to the native folder DIR "
         "(POSIX hosts; may be repeated; TESSALY_DRIVES adds further mappings)"},
        {"--json", "",
         "print what the command prints as one JSON document (UTF-8; see each command)"},
        {"--library-paths", "",
         "print paths in the library's own Windows-style form instead of the host's native "
         "form"},
        {"--version", "", "print the tool's version and exit"},
        {"-h, --help", "", "show this help; after a command, the help of that command"},
    };
    return options;
}

// The pointer leads into this spec's options and dangles once that vector is changed or the spec
// destroyed.
const OptionSpec* CommandSpec::findOption(const std::string& option) const {
    for (const OptionSpec& o : options)
        if (o.name == option)
            return &o;
    return nullptr;
}

// For the list command the text ends in "list [--state STATE] [--long] [--format TEMPLATE]":
// arguments come before options, and each option is shown in brackets.
std::string CommandSpec::usage() const {
    std::string text = std::string(ProgramName) + " " + GlobalUsage + " " + name;
    if (!args.empty())
        text += " " + args;
    for (const OptionSpec& o : options)
        text += " [" + optionLeft(o) + "]";
    return text;
}

std::string Invocation::value(const std::string& option, const std::string& fallback) const {
    auto it = options.find(option);
    if (it == options.end() || it->second.empty())
        return fallback;
    // The last value wins: "--state all --state active" gives "active". An option given with an
    // empty value returns that empty string, not the fallback.
    return it->second.back();
}

namespace {

// One pass over the words of a command line, each kind of word taken by its own step.
class LineParser {
public:
    LineParser(const std::vector<std::string>& argv, const CommandTable& table)
        : m_argv(argv), m_table(table), m_inv(m_line.invocation) {}

    ParsedLine parse() {
        // The loop header has no increment because takeOption also moves m_next, past the value it
        // consumes.
        for (m_next = 0; m_next < m_argv.size();) {
            const std::string& word = m_argv[m_next++];
            // Markers go first, as "-h" and "--json" would otherwise reach takeOption. After "--"
            // both option steps are skipped, so the remaining words can only be a command, a
            // subcommand or arguments.
            if (!m_optionsEnded && takeMarker(word))
                continue;
            if (!m_optionsEnded && looksLikeOption(word))
                takeOption(word);
            else if (!m_inv.command)
                takeCommandWord(word);
            else
                m_inv.args.push_back(word);
        }
        // Help and version requests need no complete line: "requires --help" passes without an ID.
        // Unknown commands and options met in the loop still throw.
        if (!m_line.help && !m_line.version)
            checkComplete();
        return m_line;
    }

private:
    [[noreturn]] void fail(const std::string& message) const {
        throw UsageError{message, m_inv.command ? m_inv.command->usage() : overallUsage()};
    }

    // "--", --help and the global flags; false for any other word.
    bool takeMarker(const std::string& word) {
        if (word == "--")
            m_optionsEnded = true;
        else if (word == "--help" || word == "-h")
            m_line.help = true;
        else if (word == "--json")
            m_inv.json = true;
        else if (word == "--library-paths")
            m_inv.libraryPaths = true;
        else if (word == "--version")
            m_line.version = true;
        else
            return false;
        return true;
    }

    // "--name", "--name=value" or "--name value", a global option or one of the command's.
    void takeOption(const std::string& word) {
        // The split is at the first "=", so "--drive=D=/srv" gives the name "--drive" and the
        // value "D=/srv". Without "=", substr up to npos takes the whole word as the name.
        size_t eq = word.find('=');
        std::string name = word.substr(0, eq);
        bool inlineValue = eq != std::string::npos;
        std::string value = inlineValue ? word.substr(eq + 1) : std::string();
        const OptionSpec* spec = m_inv.command ? m_inv.command->findOption(name) : nullptr;
        bool takesValue = isGlobalWithValue(name) || (spec && !spec->value.empty());
        // The bare global flags were taken by takeMarker, so a flag arriving here has a value
        // attached, as in "--json=1".
        if (isGlobalFlag(name))
            fail("option " + name + " takes no value");
        if (!isGlobalWithValue(name) && !spec)
            fail("unknown option " + name + (m_inv.command ? " for " + m_inv.command->name : ""));
        if (takesValue && !inlineValue) {
            if (m_next >= m_argv.size())
                fail("option " + name + " needs a value");
            // The next word is taken as it stands, even if it starts with a dash: "--root --json"
            // names a folder called "--json".
            value = m_argv[m_next++];
        }
        if (!takesValue && inlineValue)
            fail("option " + name + " takes no value");
        if (name == "--root") {
            if (value.empty())
                fail("option --root needs a folder");
            m_line.hasRoot = true;
            m_line.root = value;
        } else if (name == "--drive") {
            m_line.drives.push_back(value);
        } else {
            // A flag is stored with an empty string, which is what makes has() true for it; a
            // repeated option adds to its list in the order given.
            m_inv.options[name].push_back(value);
        }
    }

    // The command, a group ("data"), or the subcommand after a group.
    void takeCommandWord(const std::string& word) {
        // With "data find", the first word sets the group and returns, and the second is looked up
        // as "data find". The group stays set after that, so the command pointer tells whether a
        // subcommand followed.
        if (m_line.group.empty()) {
            if (isGroup(word, m_table.commands())) {
                m_line.group = word;
                return;
            }
            m_inv.command = findCommand(word, m_table.commands());
            if (!m_inv.command)
                fail("unknown command " + word);
            return;
        }
        m_inv.command = findCommand(m_line.group + " " + word, m_table.commands());
        if (!m_inv.command)
            throw UsageError{"unknown command " + m_line.group + " " + word + " (use " +
                                 subcommandList(m_line.group, m_table.commands()) + ")",
                             overallUsage()};
    }

    void checkComplete() const {
        if (!m_inv.command && m_line.group.empty())
            fail("no command given");
        if (!m_inv.command)
            fail(m_line.group +
                 " needs a command: " + subcommandList(m_line.group, m_table.commands()));
        if (m_inv.args.size() < m_inv.command->minArgs)
            fail(m_inv.command->name + ": missing " + missingPlaceholders());
        // The index maxArgs is that of the first surplus argument: with a maximum of 1 and the
        // arguments a and b, the message names b.
        if (m_inv.command->maxArgs != AnyNumber && m_inv.args.size() > m_inv.command->maxArgs)
            fail(m_inv.command->name + ": unexpected argument " +
                 m_inv.args[m_inv.command->maxArgs]);
    }

    // The placeholders of the arguments not given: "settings x" misses KEYWORD.
    std::string missingPlaceholders() const {
        const std::string& args = m_inv.command->args;
        std::string missing;
        size_t word = 0;
        // Counts placeholders and arguments side by side. For "ID KEYWORD" with one argument, word
        // 0 is covered and word 1 is reported. Placeholders are split at blanks, so one must not
        // contain a blank itself.
        for (size_t pos = 0; pos < args.size(); ++word) {
            size_t end = args.find(' ', pos);
            if (end == std::string::npos)
                end = args.size();
            if (word >= m_inv.args.size())
                missing += (missing.empty() ? "" : " ") + args.substr(pos, end - pos);
            pos = end + 1;
        }
        return missing;
    }

    const std::vector<std::string>& m_argv;
    const CommandTable& m_table;
    ParsedLine m_line;
    // Refers into m_line, so m_line must be declared before it, and a copied parser would still
    // write to the first one's line.
    Invocation& m_inv;
    size_t m_next = 0;
    bool m_optionsEnded = false;
};

} // namespace

const std::vector<CommandSpec>& CommandTable::commands() const {
    // A separate flag keeps an empty table from being built again. The vector is not replaced
    // after that, so the command pointers in a ParsedLine hold as long as this table lives.
    // Nothing here locks, so the first call must not run in two threads at once.
    if (!m_built) {
        m_commands = m_build();
        m_built = true;
    }
    return m_commands;
}

ParsedLine parseCommandLine(const std::vector<std::string>& argv, const CommandTable& table) {
    return LineParser(argv, table).parse();
}

std::string overallUsage() {
    return std::string(ProgramName) + " " + GlobalUsage + " COMMAND [ARGS]";
}

std::string overallHelp(const std::vector<CommandSpec>& table) {
    std::string text;
    text += std::string(ProgramName) +
            ": inspect and manage the application packages of a Tessaly server.\n\n";
    text += "usage: " + overallUsage() + "\n";
    text += "       " + std::string(ProgramName) + " COMMAND --help\n\n";
    text += "Global options (before or after the command):\n";
    for (const GlobalOption& o : globalOptions())
        addRow(text, std::string(o.name) + (*o.value ? std::string(" ") + o.value : ""), o.help,
               16);
    text += "\nCommands:\n";
    for (const CommandSpec& c : table)
        addRow(text, c.name, c.summary, 16);
    text += "\nA package is named by its id, vendor/name (for example orvane/core); its folder is\n"
            "apps/vendor/name below the server root. Paths are printed in the host's native form\n"
            "(with --library-paths as the library holds them: Windows-style, with backslashes).\n"
            "Output is UTF-8; with --json one JSON document, in which text that is not valid\n"
            "UTF-8 appears as escaped lone surrogates (\\uDC80 to \\uDCFF, one per byte).\n\n"
            "Exit codes: 0 success; 1 a failed operation or a negative answer (see each\n"
            "command); 2 a usage error. Warnings go to standard error as \"warning: TEXT\"; a\n"
            "failed operation prints its error message lines to standard error.\n";
    return text;
}

std::string groupHelp(const std::string& group, const std::vector<CommandSpec>& table) {
    std::string text = "usage: " + std::string(ProgramName) + " " + GlobalUsage + " " + group +
                       " COMMAND [ARGS]\n\nCommands:\n";
    for (const CommandSpec& c : table)
        if (groupOf(c) == group)
            addRow(text, c.name, c.summary, 16);
    text += "\nUse " + std::string(ProgramName) + " " + group + " COMMAND --help for details.\n";
    return text;
}

std::string commandHelp(const CommandSpec& command) {
    std::string text = "usage: " + command.usage() + "\n\n" + command.summary + "\n";
    if (!command.details.empty())
        text += "\n" + command.details + "\n";
    if (!command.options.empty()) {
        text += "\nOptions:\n";
        // Sizes the column by the longest option. The 2 added below is addRow's indentation:
        // "--format TEMPLATE" has 17 characters, the width is 19, and the help starts after 21.
        size_t width = 0;
        for (const OptionSpec& o : command.options)
            width = std::max(width, optionLeft(o).size());
        for (const OptionSpec& o : command.options)
            addRow(text, optionLeft(o), o.help, width + 2);
    }
    text += "\nGlobal options: --root DIR, --drive X=DIR, --json, --library-paths (see " +
            std::string(ProgramName) + " --help).\n";
    return text;
}

} // namespace tool
