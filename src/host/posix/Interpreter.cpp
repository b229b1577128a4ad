/*
 * Runs one command line on POSIX much as the Windows interpreter would. The line has its variables
 * replaced, is scanned into cells and redirections, and becomes a Command whose kind decides
 * whether text is printed, an exit code is returned or a program is spawned. Scanning ends before
 * a target is opened or a process is started, so a refused line does neither. The time limit, the
 * timeout flag and the choice of output are thread-local: ScopedRunSettings sets and clears them,
 * and the spawning code reads them, so that object must live until the command has ended.
 */
#include "host/posix/Interpreter.h"

#include "host/Path.h"
#include "host/platform.h"
#include "tessaly/BaseString.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Read directly for the lookup that ignores letter case, and handed to posix_spawn so that
// programs inherit the environment.
extern char** environ;

namespace tessaly {
namespace interpreter {

namespace {

// The Windows interpreter's own commands that this stand-in does not implement. A program of the
// same name on PATH would do something else, so they are refused rather than searched for.
const char* const UnsupportedBuiltins[] = {
    "assoc", "break", "call",  "cd",       "chdir",  "cls",    "color", "copy",     "date",
    "del",   "dir",   "dpath", "endlocal", "erase",  "for",    "ftype", "goto",     "if",
    "keys",  "md",    "mkdir", "mklink",   "move",   "path",   "pause", "popd",     "prompt",
    "pushd", "rd",    "rem",   "ren",      "rename", "rmdir",  "set",   "setlocal", "shift",
    "start", "time",  "title", "type",     "ver",    "verify", "vol"};

bool isSpaceOrTab(char c) {
    return c == ' ' || c == '\t';
}

bool equalsFolded(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

// One character of the line after quotes, escapes and redirections have been read.
struct Cell {
    // For an escaped cell this is the character after the "^"; the "^" itself leaves no cell.
    char c;
    bool quoted;    // inside double quotes
    bool escaped;   // written as "^c"
    bool quoteMark; // one of the double quotes themselves
    // A blank that separates words. In a^ b the blank is escaped, so the whole is one word.
    bool plainBlank() const { return isSpaceOrTab(c) && !quoted && !escaped && !quoteMark; }
};

bool isWindowsAbsolute(const std::string& word) {
    return path::isAbsoluteWord(BaseString::fromUtf8(word).text());
}

// A word that fails the test is returned as written, so its backslashes are not turned.
std::string mapWord(const std::string& word) {
    if (!isWindowsAbsolute(word))
        return word;
    return platform::nativePath(BaseString::fromUtf8(word));
}

struct Word {
    std::string text;
    // Lets echoCommand go on in the cells just behind the name, where the original spacing is
    // still known.
    size_t endCell; // index of the cell after the word
    // Built-ins are recognised only by a plain first word; "echo" in quotes is looked up as a
    // program.
    bool plain;     // no quotes or escapes in it
};

// A quote mark starts a word although it adds no text, so a "" b gives three words, the middle one
// empty.
std::vector<Word> splitCells(const std::vector<Cell>& cells) {
    std::vector<Word> words;
    size_t i = 0;
    while (i < cells.size()) {
        while (i < cells.size() && cells[i].plainBlank())
            ++i;
        if (i >= cells.size())
            break;
        Word word{std::string(), 0, true};
        while (i < cells.size() && !cells[i].plainBlank()) {
            if (cells[i].quoteMark || cells[i].escaped)
                word.plain = false;
            if (!cells[i].quoteMark)
                word.text.push_back(cells[i].c);
            ++i;
        }
        word.endCell = i;
        words.push_back(word);
    }
    return words;
}

// Starts from a fresh Command, so redirections already scanned are not carried into a refusal.
Command refuse(const std::string& why) {
    Command command;
    command.kind = Command::Unsupported;
    command.refusal = why;
    return command;
}

// Exit's argument as the Windows interpreter reads it: an optional sign and decimal digits,
// anything else ending the number; the value wraps to 32 bits.
unsigned long exitValue(const std::string& text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // Unsigned arithmetic makes the wrap well defined: 4294967297 gives 1, and text without
    // leading digits gives 0.
    uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10u + static_cast<uint32_t>(text[i] - '0');
    // Subtracting from zero gives the 32-bit two's complement, so -1 becomes 4294967295.
    if (negative)
        value = 0u - value;
    return static_cast<unsigned long>(value);
}

// Reads a command line into cells and redirections, the way the Windows interpreter takes it
// apart; scan answers why the line is refused, or nothing.
class LineScanner {
public:
    // The line is kept by reference and must outlive the scanner.
    explicit LineScanner(const std::string& line) : m_line(line), m_n(line.size()) {}

    // The order of the tests is the grammar: quotes first, then text inside them, then "^",
    // operators and redirections. Inside quotes the later tests are not reached, so "a & b" in
    // quotes is plain text. The position is not reset, so a scanner serves for one call.
    std::string scan() {
        // "@" turns echoing off for the command; there is no echoing here to turn off.
        while (m_i < m_n && (isSpaceOrTab(m_line[m_i]) || m_line[m_i] == '@'))
            ++m_i;
        // Tested just at the start of the command; a "(" further on is an ordinary character.
        if (m_i < m_n && m_line[m_i] == '(')
            return "a parenthesised command block";
        bool inQuote = false;
        // A digit names a handle only at the start of a token. In echo a 2>f the 2 is a handle; in
        // echo a2>f it is text, and handle 1 is redirected.
        bool tokenStart = true;
        while (m_i < m_n) {
            char c = m_line[m_i];
            if (c == '"') {
                inQuote = !inQuote;
                m_cells.push_back(Cell{c, false, false, true});
                tokenStart = false;
                ++m_i;
                continue;
            }
            if (inQuote) {
                m_cells.push_back(Cell{c, true, false, false});
                ++m_i;
                continue;
            }
            // The pair is taken in one step, so the second character misses the tests below: ^&
            // gives a literal "&" and ^^ a single "^".
            if (c == '^') {
                if (m_i + 1 >= m_n)
                    return LineContinuation;
                m_cells.push_back(Cell{m_line[m_i + 1], false, true, false});
                tokenStart = false;
                m_i += 2;
                continue;
            }
            // The "&" of 2>&1 does not get here, because readRedirection consumes it together with
            // the ">".
            if (const char* why = unsupportedOperator(c))
                return why;
            bool handleDigit =
                c >= '0' && c <= '9' && m_i + 1 < m_n && m_line[m_i + 1] == '>' && tokenStart;
            if (handleDigit && c != '1' && c != '2')
                return std::string("redirection of handle ") + c;
            // A redirection adds no cells, so it vanishes from the text around it: echo a>f b
            // prints "a b" into f.
            if (c == '>' || handleDigit) {
                std::string why = readRedirection(handleDigit);
                if (!why.empty())
                    return why;
                tokenStart = false;
                continue;
            }
            m_cells.push_back(Cell{c, false, false, false});
            tokenStart = isSpaceOrTab(c);
            ++m_i;
        }
        if (inQuote)
            return UnbalancedQuote;
        return std::string();
    }

    const std::vector<Cell>& cells() const { return m_cells; }
    const std::vector<Redirection>& redirections() const { return m_redirections; }

private:
    // One character is enough to refuse, so "&&" and "||" are caught at their first half.
    static const char* unsupportedOperator(char c) {
        if (c == '&')
            return "command chaining with \"&\"";
        if (c == '|')
            return "a pipe or \"||\"";
        if (c == '<')
            return "input redirection with \"<\"";
        return nullptr;
    }

    // At the handle digit or the ">": the operator, then a handle to duplicate or a target file.
    std::string readRedirection(bool handleDigit) {
        Redirection r;
        if (handleDigit) {
            // Without a digit the handle keeps its default of 1, standard output.
            r.handle = m_line[m_i] - '0';
            ++m_i;
        }
        ++m_i; // '>'
        if (m_i < m_n && m_line[m_i] == '>') {
            r.append = true;
            ++m_i;
        }
        // With a handle to copy, the append flag has no effect, since run tests duplicateOf first;
        // 2>>&1 acts as 2>&1.
        if (m_i < m_n && m_line[m_i] == '&') {
            ++m_i;
            // The digit must stand alone: >&1 followed by a blank, another ">" or the end is
            // accepted, while >&12 is refused.
            if (!(m_i < m_n && (m_line[m_i] == '1' || m_line[m_i] == '2') &&
                  (m_i + 1 >= m_n || isSpaceOrTab(m_line[m_i + 1]) || m_line[m_i + 1] == '>')))
                return "a redirection to a handle other than &1 or &2";
            r.duplicateOf = m_line[m_i] - '0';
            ++m_i;
        } else {
            std::string why = readTarget(r.target);
            if (!why.empty())
                return why;
        }
        // Kept in the order of the line, which run relies on when one handle copies another.
        m_redirections.push_back(r);
        return std::string();
    }

    // Quotes may open and close within the target, so a"b c"d names the file "ab cd". The
    // character that ends the target is left unread for scan, which is how >a|b still gets refused
    // for its pipe.
    std::string readTarget(std::string& target) {
        while (m_i < m_n && isSpaceOrTab(m_line[m_i]))
            ++m_i;
        bool quoted = false;
        while (m_i < m_n) {
            char t = m_line[m_i];
            if (t == '"') {
                quoted = !quoted;
                ++m_i;
                continue;
            }
            // As in the Windows interpreter, ",", ";" and "=" end an unquoted target too.
            if (!quoted && (isSpaceOrTab(t) || t == '>' || t == '<' || t == '|' || t == '&' ||
                            t == ',' || t == ';' || t == '='))
                break;
            if (!quoted && t == '^') {
                if (m_i + 1 >= m_n)
                    return LineContinuation;
                target.push_back(m_line[m_i + 1]);
                m_i += 2;
                continue;
            }
            target.push_back(t);
            ++m_i;
        }
        if (quoted)
            return UnbalancedQuote;
        // Covers a ">" at the end of the line as well as an empty pair of quotes.
        if (target.empty())
            return "a redirection without a target file";
        return std::string();
    }

    static constexpr const char* LineContinuation =
        "a \"^\" at the end of the line (line continuation)";
    static constexpr const char* UnbalancedQuote = "an unbalanced double quote";

    const std::string& m_line;
    const size_t m_n;
    // The cursor shared by scan, readRedirection and readTarget; on success each leaves it at the
    // first character not yet consumed.
    size_t m_i = 0;
    std::vector<Cell> m_cells;
    std::vector<Redirection> m_redirections;
};

// echo prints the rest of the line after the one delimiter that follows it, as written.
Command echoCommand(Command command, const std::vector<Cell>& cells, const Word& first) {
    command.kind = Command::Echo;
    // Works on the cells rather than the words, so that runs of blanks and the quote marks
    // themselves are printed.
    size_t k = first.endCell;
    // Just one blank is the delimiter: with two blanks before a, the output starts with a blank.
    if (k < cells.size() && cells[k].plainBlank())
        ++k;
    // Stays true for a bare echo and for trailing blanks. A pair of quotes or an escaped blank
    // counts as text and is printed.
    bool onlyBlanks = true;
    for (; k < cells.size(); ++k) {
        command.echoText.push_back(cells[k].c);
        if (!cells[k].plainBlank())
            onlyBlanks = false;
    }
    if (onlyBlanks)
        command.echoText = "ECHO is on.";
    return command;
}

Command exitCommand(Command command, const std::vector<Word>& words) {
    command.kind = Command::Exit;
    size_t k = 1;
    // With or without /b the result is the same kind of command: exit /b 3 and exit 3 both give 3,
    // and a missing number gives 0.
    if (k < words.size() && equalsFolded(words[k].text, "/b"))
        ++k;
    command.exitCode = k < words.size() ? exitValue(words[k].text) : 0;
    return command;
}

bool isUnsupportedBuiltin(const std::string& name) {
    for (const char* builtin : UnsupportedBuiltins)
        if (equalsFolded(name, builtin))
            return true;
    return false;
}

// What a scanned line runs: the first word decides.
Command commandOf(const std::vector<Cell>& cells, const std::vector<Redirection>& redirections) {
    Command command;
    command.redirections = redirections;
    std::vector<Word> words = splitCells(cells);
    if (words.empty())
        return command; // Nothing: the redirection targets are still created
    const Word& first = words[0];
    // echo is tested before the words are used any further, because it needs the cells instead.
    if (first.plain && equalsFolded(first.text, "echo"))
        return echoCommand(command, cells, first);
    if (first.plain && equalsFolded(first.text, "exit"))
        return exitCommand(command, words);
    // Refusing here, before run opens a target, means that dir >f does not create or empty f.
    if (first.plain && isUnsupportedBuiltin(first.text))
        return refuse("the built-in command \"" + first.text + "\"");
    command.kind = Command::Program;
    // Paths are mapped for programs only; echo prints them as written.
    for (const Word& w : words)
        command.words.push_back(mapWord(w.text));
    return command;
}

// A write may take just part of the bytes or be interrupted by a signal, so it goes on from the
// count already written. An empty string succeeds without a call.
bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// The message bypasses stdio, so buffered output is flushed first to keep the order in which
// things were written.
void report(int fd, const std::string& message) {
    std::fflush(stdout);
    std::fflush(stderr);
    writeAll(fd, message + "\n");
}

// Opened redirection targets, closed when the command is done.
class OpenFiles {
public:
    ~OpenFiles() {
        for (int fd : m_fds)
            ::close(fd);
    }
    // Takes ownership of the descriptor. In >a >b the first one is no longer used, but stays open
    // until the command is done.
    void keep(int fd) { m_fds.push_back(fd); }

private:
    std::vector<int> m_fds;
};

// An exact match wins over one that differs in letter case; among the latter the first in the
// environment is taken. value is left alone when nothing matches.
bool lookUpVariable(const std::string& name, std::string& value) {
    // An empty name is refused, so %% stays as written.
    if (name.empty())
        return false;
    if (const char* v = std::getenv(name.c_str())) {
        value = v;
        return true;
    }
    // Windows variable names ignore letter case.
    for (char** e = environ; e && *e; ++e) {
        // Comparing the length up to "=" keeps PATH from matching an entry such as PATHEXT.
        const char* eq = std::strchr(*e, '=');
        if (eq && static_cast<size_t>(eq - *e) == name.size() &&
            strncasecmp(*e, name.c_str(), name.size()) == 0) {
            value = eq + 1;
            return true;
        }
    }
    return false;
}

} // namespace

// A value is not expanded again. After an undefined name only its first "%" is copied, so the
// closing one can open the next name: with x undefined, %x%HOME% becomes "%x" followed by the
// value of HOME. run expands before it parses, so blanks and quotes in a value take part in the
// splitting.
std::string expandVariables(const std::string& line) {
    std::string out;
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == '%') {
            size_t close = line.find('%', i + 1);
            std::string value;
            if (close != std::string::npos &&
                lookUpVariable(line.substr(i + 1, close - i - 1), value)) {
                out += value;
                i = close + 1;
                continue;
            }
        }
        out.push_back(line[i++]);
    }
    return out;
}

// Has no effects outside its result: targets are recorded here and opened by run.
Command parse(const std::string& line) {
    LineScanner scanner(line);
    std::string refusal = scanner.scan();
    if (!refusal.empty())
        return refuse(refusal);
    return commandOf(scanner.cells(), scanner.redirections());
}

std::string findOnPath(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos)
        return std::string();
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "";
    size_t start = 0;
    // For "/a:/b", five characters, start goes 0, 3, 6 and the loop ends. The "<=" lets an empty
    // last entry be seen and skipped like the others.
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        std::string folder = folders.substr(start, end - start);
        start = end + 1;
        if (folder.empty() || folder[0] != '/')
            continue;
        std::string candidate = folder + (folder.back() == '/' ? "" : "/") + name;
        struct stat st;
        // Folders can carry execute permission too, so the regular file test is needed besides
        // X_OK. stat follows symbolic links, so a link to a program is accepted.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::string();
}

namespace {
// The time limit of the programs this thread starts (0: none), and whether one was ended.
thread_local unsigned long t_timeLimit = 0;
// Set by waitFor and left set until a ScopedRunSettings is made or destroyed on this thread.
thread_local bool t_timedOut = false;
thread_local bool t_outputToError = false; // standard output of the commands to standard error

// Waits for the process; past the time limit ends its process group, so that what it started
// ends with it.
int waitFor(pid_t pid, int& status) {
    // Without a limit the wait can simply block; a signal arriving meanwhile just restarts it.
    if (t_timeLimit == 0) {
        while (::waitpid(pid, &status, 0) < 0)
            if (errno != EINTR)
                return -1;
        return 0;
    }
    // The steady clock does not jump when the system time is changed, so the limit stays a true
    // duration.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(t_timeLimit);
    for (;;) {
        // Asked before the deadline is checked, so a program that has already ended is not counted
        // as timed out.
        pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid)
            return 0;
        if (ended < 0 && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::killpg(pid, SIGKILL);
            t_timedOut = true;
            // A killed process must still be waited for, or it would remain as a zombie; this also
            // fills in status.
            while (::waitpid(pid, &status, 0) < 0)
                if (errno != EINTR)
                    return -1;
            return 0;
        }
        ::usleep(10000);
    }
}
} // namespace

// Also clears the timeout flag, so the new scope does not see one from before.
ScopedRunSettings::ScopedRunSettings(unsigned long limitMs, bool outputToError) {
    t_timeLimit = limitMs;
    t_timedOut = false;
    t_outputToError = outputToError;
}

// The settings return to their defaults, not to earlier values, so an inner object would end an
// outer one's settings too. It must be destroyed on the thread that made it.
ScopedRunSettings::~ScopedRunSettings() {
    t_timeLimit = 0;
    t_timedOut = false;
    t_outputToError = false;
}

// Static, so that run can ask without holding the settings object.
int ScopedRunSettings::outputFd() {
    return t_outputToError ? STDERR_FILENO : STDOUT_FILENO;
}

bool ScopedRunSettings::timedOut() const {
    return t_timedOut;
}

// True means that the program was started, even if waiting for it then failed; exitCode is written
// only in that case. On false, errorNumber holds an errno value, which run turns into an exit
// code.
bool spawnAndWait(const std::vector<std::string>& words, int outFd, int errFd,
                  unsigned long& exitCode, int& errorNumber) {
    errorNumber = 0;
    if (words.empty() || words[0].empty()) {
        errorNumber = ENOENT;
        return false;
    }
    // Only the file to execute is replaced by the search result; the program still gets words[0]
    // as its own name.
    std::string program = words[0];
    if (program.find('/') == std::string::npos) {
        program = findOnPath(program);
        if (program.empty()) {
            errorNumber = ENOENT;
            return false;
        }
    }
    std::vector<char*> argv;
    // The pointers refer to the strings in words, which outlive the call; posix_spawn does not
    // change them.
    for (const std::string& w : words)
        argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard error may be a copy of the original standard output (2>&1 before >file): then it
    // must be set up before standard output is replaced.
    if (errFd == STDOUT_FILENO) {
        // For 2>&1 >f with f open as 5, handle 2 is first made a copy of 1, then 1 becomes 5.
        posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
        if (outFd != STDOUT_FILENO)
            posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    } else {
        // Here output goes first: for >&2 2>f, handle 1 must copy the original standard error
        // before 2 is replaced.
        if (outFd != STDOUT_FILENO)
            posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
        if (errFd != STDERR_FILENO)
            posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
    }
    // Otherwise text still buffered here could appear after the program's own output.
    std::fflush(stdout);
    std::fflush(stderr);
    // Under a time limit the program leads a process group of its own, which ends as a whole.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (t_timeLimit != 0) {
        // Group 0 means a new group numbered like the child's process id, which is why waitFor can
        // pass pid to killpg.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    pid_t pid = 0;
    // The search has been done already, so the variant without a PATH lookup is used. It returns
    // its error number instead of setting errno.
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        errorNumber = rc;
        return false;
    }
    int status = 0;
    if (waitFor(pid, status) != 0) {
        exitCode = CannotRun;
        return true;
    }
    // Tested first, because a program killed at the limit would otherwise count as ended by a
    // signal, giving 128 + 9 = 137.
    if (t_timedOut)
        exitCode = TimedOutExitCode;
    else if (WIFEXITED(status))
        exitCode = static_cast<unsigned long>(WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        exitCode = 128ul + static_cast<unsigned long>(WTERMSIG(status));
    else
        exitCode = CannotRun;
    return true;
}

unsigned long run(const std::string& line) {
    Command command = parse(expandVariables(line));
    if (command.kind == Command::Unsupported) {
        report(STDERR_FILENO, "command interpreter: " + command.refusal +
                                  " is not supported; the command was not run: " + line);
        return Refused;
    }
    // Redirections are applied from left to right; "&1" copies where handle 1 points now.
    OpenFiles files;
    // Indexed by handle number. The scanner admits only handles 1 and 2, so entry 0 is not
    // redirected.
    int target[3] = {STDIN_FILENO, ScopedRunSettings::outputFd(), STDERR_FILENO};
    for (const Redirection& r : command.redirections) {
        if (r.duplicateOf != 0) {
            // Copies the present value, so order matters: >f 2>&1 sends both to f, while 2>&1 >f
            // leaves errors on the earlier output.
            target[r.handle] = target[r.duplicateOf];
            continue;
        }
        std::string path = platform::nativePath(BaseString::fromUtf8(r.target));
        // The descriptor closes itself in the started program; the copies that dup2 makes for
        // handles 1 and 2 stay open.
        int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (r.append ? O_APPEND : O_TRUNC);
        int fd = ::open(path.c_str(), flags, 0666);
        if (fd < 0) {
            // Goes to the error target as set so far, so a 2>log further left receives the
            // message. Targets opened before the failure stay created or emptied.
            report(target[2],
                   "command interpreter: cannot open " + r.target + ": " + std::strerror(errno));
            return CannotRun;
        }
        files.keep(fd);
        target[r.handle] = fd;
    }
    switch (command.kind) {
    case Command::Echo:
        std::fflush(stdout);
        writeAll(target[1], command.echoText + "\n");
        return 0;
    // Just yields the code; the host process goes on running.
    case Command::Exit:
        return command.exitCode;
    case Command::Program: {
        unsigned long code = CannotRun;
        int error = 0;
        if (spawnAndWait(command.words, target[1], target[2], code, error))
            return code;
        // A missing file or folder gives 9009, as for an unknown command; other reasons, such as
        // denied permission, give CannotRun.
        if (error == ENOENT || error == ENOTDIR) {
            report(target[2], "'" + command.words[0] +
                                  "' cannot be run: no such program or command was found");
            return ProgramNotFound;
        }
        report(target[2], "'" + command.words[0] + "' cannot be run: " + std::strerror(error));
        return CannotRun;
    }
    // A line without a command ends here with success: >f alone has already created or emptied f.
    default:
        return 0;
    }
}

// command is written only once the line is recognised. The switch must come directly after the
// program name.
bool unwrapCommandProcessor(const std::string& commandLine, std::string& command) {
    size_t i = 0, n = commandLine.size();
    while (i < n && isSpaceOrTab(commandLine[i]))
        ++i;
    std::string program;
    bool quoted = false;
    // Blanks inside quotes belong to the program, so a quoted folder name may contain them.
    for (; i < n && (quoted || !isSpaceOrTab(commandLine[i])); ++i) {
        if (commandLine[i] == '"')
            quoted = !quoted;
        else
            program.push_back(commandLine[i]);
    }
    size_t slash = program.find_last_of("\\/");
    std::string name = slash == std::string::npos ? program : program.substr(slash + 1);
    if (!equalsFolded(name, "cmd.exe") && !equalsFolded(name, "cmd"))
        return false;
    while (i < n && isSpaceOrTab(commandLine[i]))
        ++i;
    if (i + 1 >= n || commandLine[i] != '/' ||
        (commandLine[i + 1] != 'c' && commandLine[i + 1] != 'C'))
        return false;
    i += 2;
    // The switch must stand alone; /cdir is not recognised.
    if (i < n && !isSpaceOrTab(commandLine[i]))
        return false;
    while (i < n && isSpaceOrTab(commandLine[i]))
        ++i;
    // With nothing after the switch this is empty and the result is still true; run then does
    // nothing and returns 0.
    command = commandLine.substr(i);
    if (!command.empty() && command[0] == '"') {
        command.erase(0, 1);
        // Removes the last quote wherever it stands: "echo "x y"" becomes echo "x y", which keeps
        // the inner pair.
        size_t last = command.rfind('"');
        if (last != std::string::npos)
            command.erase(last, 1);
    }
    return true;
}

// Quotes may start within a word: a" b"c gives "a bc". A backslash does not escape a quote, and an
// empty pair gives an empty word. On false, words may hold those read before the open quote.
bool splitProgramWords(const std::string& commandLine, std::vector<std::string>& words) {
    words.clear();
    size_t i = 0, n = commandLine.size();
    while (i < n) {
        while (i < n && isSpaceOrTab(commandLine[i]))
            ++i;
        if (i >= n)
            break;
        std::string word;
        bool quoted = false;
        for (; i < n && (quoted || !isSpaceOrTab(commandLine[i])); ++i) {
            if (commandLine[i] == '"')
                quoted = !quoted;
            else
                word.push_back(commandLine[i]);
        }
        if (quoted)
            return false;
        words.push_back(mapWord(word));
    }
    return true;
}

} // namespace interpreter
} // namespace tessaly
