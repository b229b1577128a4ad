// The web server alias file apps\pkgalias.conf: one block of alias directives per installed
// package, framed by begin and end marker lines that carry the package id.
//
// The file is streamed, never held whole: one pass copies every other line into the temporary
// file that then replaces the file, and only a removal, or a block whose end is in doubt, reads
// the file once more first to find the package's blocks. Both work on the bytes the file layer
// reads: a line that is kept is written back as it was read, without being decoded and encoded
// again, and only new text goes through the codec.
#include "lifecycle/AliasFile.h"
#include "lifecycle/Plan.h"
#include "packaging/CPackage.h"
#include "packaging/packageutils.h"

#include "host/Format.h"
#include "host/Frame.h"
#include "host/Path.h"
#include "host/kxFile.h"
#include "host/platform.h"
#include "model/Names.h"
#include "model/ServerLayout.h"
#include "tessaly/util.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace tessaly {

namespace {

const WideChar* const ClassName = names::PackageClass;
const WideChar* const HeaderLines[] = {
    TY_WIDE("# This file contains Apache alias directives extracted from"),
    TY_WIDE("# Tessaly application package configuration files."),
};
const WideChar* const BeginMarker = TY_WIDE("#BEGIN:");
const WideChar* const EndMarker = TY_WIDE("#END:");

const WideChar* const OptionCustom = TY_WIDE("custom");
const WideChar* const OptionBrowsable = TY_WIDE("browsable");
const WideChar OptionEnd = '|';
const WideChar* const InsertName = TY_WIDE("insert");
const WideChar* const AliasLine = TY_WIDE("Alias /%ls \"%ls\"");
const WideChar* const DirectoryLine = TY_WIDE("<Directory \"%ls\">");
const WideChar* const BrowsableLine =
    TY_WIDE("Options +Indexes +FollowSymLinks +MultiViews +IncludesNoExec");
const WideChar* const OrderLine = TY_WIDE("Order allow,deny");
const WideChar* const AllowLine = TY_WIDE("Allow from all");
const WideChar* const RequireLine = TY_WIDE("Require all granted");
const WideChar* const DirectoryEndLine = TY_WIDE("</Directory>");

// The web server beside a Windows host's own paths is the server's own Apache, which takes
// "Order" and "Allow"; a POSIX host's Apache 2.4 loads no compatibility module for them by
// default and needs "Require".
bool takesOrderAllow() {
    return path::nativeStyle() == path::Style::Windows;
}

const WideChar* const CannotWrite = TY_WIDE("Cannot write to apache configuration file %ls");
const WideChar* const CannotRead = TY_WIDE("Cannot read apache configuration file %ls");
const WideChar* const CannotLock =
    TY_WIDE("Cannot lock apache configuration file %ls: the lock file %ls cannot be opened");
const WideChar* const RenameFailed =
    TY_WIDE("Failed to rename temp file %ls to %ls. Check file permissions.");
const WideChar* const SystemReason = TY_WIDE("The system says: %ls");

const WideChar* const UnsafeId = TY_WIDE("The package id %ls holds a line end; apache "
                                         "configuration file %ls left unchanged");
const WideChar* const UnsafeSetting =
    TY_WIDE("The web setting %ls of package %ls holds a line end or a double quote; apache "
            "configuration file %ls left unchanged");

const WideChar* const NoEndMarker = TY_WIDE("The alias block of %ls in %ls has no end marker");

// Bytes gathered before they go to the file: every write call costs the file system an update of
// the file's times, so a few large ones are much cheaper than many small ones.
const size_t WriteChunk = 262144;

bool isLineEnd(WideChar c) {
    return c == '\r' || c == '\n';
}

template <typename Char> Char foldLetter(Char c) {
    return (c >= 'A' && c <= 'Z') ? Char(c + ('a' - 'A')) : c;
}

// True when options, the reader's form "name|name|", holds word as a whole option name (letter
// case of A-Z aside).
bool hasOption(const BaseString& options, const WideChar* word) {
    const size_t n = util::length(word);
    const WideChar* p = options.text();
    const WideChar* end = p + options.length();
    while (p < end) {
        const WideChar* stop = p;
        while (stop < end && *stop != OptionEnd)
            ++stop;
        if (static_cast<size_t>(stop - p) == n && util::strnicmpAscii(p, word, n) == 0)
            return true;
        p = stop + 1;
    }
    return false;
}

// A line, or a value written as one, that could end early or start another directive.
bool holdsLineEnd(const BaseString& text) {
    for (size_t i = 0; i < text.length(); ++i)
        if (isLineEnd(text[i]) || text[i] == 0)
            return true;
    return false;
}

bool holdsLineEndOrQuote(const BaseString& text) {
    return holdsLineEnd(text) || text.find(WideChar('"')) != BaseString::npos;
}

// The text as a message shows it on one line.
BaseString printable(const BaseString& text) {
    BaseString out(TY_WIDE(""));
    for (size_t i = 0; i < text.length(); ++i) {
        WideChar c = text[i];
        if (c == '\r')
            out.append(TY_WIDE("\\r"));
        else if (c == '\n')
            out.append(TY_WIDE("\\n"));
        else if (c == 0)
            out.append(TY_WIDE("\\0"));
        else
            out.append(c);
    }
    return out;
}

// The first count bytes of line and prefix are alike, letter case of A-Z aside.
bool startsFolded(const char* line, const char* prefix, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (foldLetter(line[i]) != foldLetter(prefix[i]))
            return false;
    return true;
}

// The line's first bytes are the marker's: its first keyword bytes (the marker's keyword) in any
// letter case of A-Z, the rest only when foldRest is set. The same test on the UTF-8 bytes of
// both gives the answer of the wide one, since only ASCII letters fold.
bool leadsWithMarker(const char* line, const std::string& marker, size_t keyword, bool foldRest) {
    const size_t n = marker.size();
    if (foldRest)
        return startsFolded(line, marker.data(), n);
    return std::memcmp(line + keyword, marker.data() + keyword, n - keyword) == 0 &&
           startsFolded(line, marker.data(), keyword);
}

// The line's text, its first cut bytes (its line end left out) up to a NUL if it holds one,
// equals the marker. A marker holds no NUL, so the bytes that match it hold none either: the text
// ends after them when the line does or a NUL follows, and the line needs no search for a NUL.
bool matchesMarker(const char* line, size_t cut, const std::string& marker, size_t keyword,
                   bool foldRest) {
    const size_t n = marker.size();
    return (cut == n || (cut > n && line[n] == 0)) &&
           leadsWithMarker(line, marker, keyword, foldRest);
}

// The start of the next line after the first, in lines that each end in a LF, that starts with
// "#"; n when none does.
size_t nextHashLine(const char* p, size_t n) {
    for (size_t from = 1; from < n;) {
        const void* found = std::memchr(p + from, '#', n - from);
        if (!found)
            break;
        size_t hash = static_cast<size_t>(static_cast<const char*>(found) - p);
        if (p[hash - 1] == '\n')
            return hash;
        from = hash + 1;
    }
    return n;
}

// What the reader hands out: one line as read, its line end kept, or several plain lines: lines
// that each end in a LF alone, hold no CR and do not start with "#" (or, for a reader outside
// the package's blocks, are not its begin marker). No plain line is a marker the reader needs,
// and each is written back as it was read.
struct Line {
    const char* text;
    size_t length;
    bool plain;
    bool window = false; // the bytes are the file layer's window, valid until the run's end
};

// Where a line is cut when it is written again: at its first carriage return or, if it has none,
// at its first line feed. A line as read holds them only at its end.
size_t cutPosition(const Line& line) {
    size_t n = line.length;
    while (n > 0 && isLineEnd(line.text[n - 1]))
        --n;
    return n;
}

// The marker lines of one package. The keyword of a marker is the file's own text and matches in
// any letter case; the id matches in any letter case only where file names do, since on a
// case-sensitive host ACME/TOOL and acme/tool are different packages.
class Markers {
public:
    explicit Markers(const BaseString& id)
        : begin(BaseString(BeginMarker) + id), end(BaseString(EndMarker) + id),
          m_begin8(begin.toUtf8()), m_end8(end.toUtf8()), m_beginKeyword(util::length(BeginMarker)),
          m_endKeyword(util::length(EndMarker)), m_foldId(platform::fileNamesIgnoreCase()),
          m_matchable(m_begin8.find_first_of(std::string("\0\r\n", 3)) == std::string::npos) {}

    enum Kind { Other, Begin, End, BeginOfOther };

    Kind classify(const Line& line) const {
        if (line.length == 0 || line.text[0] != '#')
            return Other;
        const size_t cut = cutPosition(line);
        // An id with a NUL or a line end in it (no file name holds one) is never a line's marker.
        if (m_matchable && matchesMarker(line.text, cut, m_begin8, m_beginKeyword, m_foldId))
            return Begin;
        if (m_matchable && matchesMarker(line.text, cut, m_end8, m_endKeyword, m_foldId))
            return End;
        // The keyword holds no NUL, so a line that starts with it has none before its end.
        if (cut >= m_beginKeyword && startsFolded(line.text, m_begin8.data(), m_beginKeyword))
            return BeginOfOther;
        return Other;
    }

    // The length of the whole lines at the start of a run that holds no CR, up to the first that
    // is the package's begin marker (all of them when none is). Outside the package's blocks no
    // other line matters to a reader, so the rest are skipped by their "#" alone.
    size_t beforeOwnBegin(const char* p, size_t n) const {
        if (!m_matchable)
            return n;
        // at: the first line, then each line that starts with "#"
        for (size_t at = 0; at < n; at += nextHashLine(p + at, n - at))
            if (p[at] == '#' && isOwnBegin(p + at, n - at))
                return at;
        return n;
    }

    const BaseString begin;
    const BaseString end;

private:
    // The line at q, in a run without CR that ends in a LF (left bytes from q), is the begin
    // marker: the marker, then its LF or a NUL. A shorter line fails the comparison at its LF,
    // which no marker holds.
    bool isOwnBegin(const char* q, size_t left) const {
        const size_t m = m_begin8.size();
        return left > m && (q[m] == '\n' || q[m] == 0) &&
               leadsWithMarker(q, m_begin8, m_beginKeyword, m_foldId);
    }

    const std::string m_begin8;
    const std::string m_end8;
    const size_t m_beginKeyword;
    const size_t m_endKeyword;
    const bool m_foldId;
    const bool m_matchable;
};

// The file's lines one at a time, each with its line end as read, as the UTF-8 bytes the file
// layer reads: a line kept is written back as it was read, without decoding it, and markers are
// found on bytes. A line arrives as a view of the file layer's window; one longer than that comes
// in pieces and is put together again, so that a removal never splits it.
class LineReader {
public:
    explicit LineReader(const BaseString& path) : m_path(path) {
        if (!m_file.Open(path, kxFile::ModeRead, kxFile::EncodingText, true))
            throw Exception(CannotRead, path.text());
    }

    // The next line, or the plain lines that follow; false at the end of the file. Valid until
    // the next call. Given outside, a reader outside the package's blocks, the plain lines are
    // all those before the package's next begin marker.
    bool next(Line& line, const Markers* outside = nullptr) {
        if (m_rest == 0 && !nextRun(line))
            return line.length > 0;
        const char* p = m_run;
        size_t n;
        if (m_clean && outside && (n = outside->beforeOwnBegin(p, m_rest)) > 0) {
            line = Line{p, n, true, true};
        } else if (m_clean && *p != '#') {
            n = nextHashLine(p, m_rest);
            line = Line{p, n, true, true};
        } else if (m_clean) {
            // Every line of the run ends in a LF alone, the run's last one included.
            n = static_cast<size_t>(static_cast<const char*>(std::memchr(p, '\n', m_rest)) - p) + 1;
            line = Line{p, n, false, true};
        } else {
            n = kxFile::LineLength(p, m_rest, m_cr);
            line = Line{p, n, false, true};
        }
        m_run += n;
        m_rest -= n;
        return true;
    }
    // True when the next line starts a new run: the views handed out so far are then gone.
    bool atRunEnd() const { return m_rest == 0; }

    // A read error anywhere makes the whole read fail: a rewrite from a part of the file would
    // drop the rest.
    void finish() {
        if (!m_file.Close())
            throw Exception(CannotRead, m_path.text());
    }

private:
    // The next lines the file layer has, each ending in a CR or LF; or, when the next line is
    // longer than the layer's window or the last one without a line end, that line, put
    // together from its pieces into line (its length 0 at the end of the file).
    bool nextRun(Line& line) {
        const char* text;
        size_t n;
        line = Line{nullptr, 0, false};
        if (!m_file.ReadLines(text, n))
            return false;
        if (isLineEnd(text[n - 1])) {
            m_run = text;
            m_rest = n;
            m_cr = nullptr;
            m_clean = !std::memchr(text, '\r', n);
            return true;
        }
        m_line.assign(text, n);
        while (!isLineEnd(m_line.back()) && m_file.ReadLine(text, n))
            m_line.append(text, n);
        line = Line{m_line.data(), m_line.size(), false};
        return false;
    }

    kxFile m_file;
    BaseString m_path;
    const char* m_run = nullptr; // what is left of the lines the file layer handed out
    size_t m_rest = 0;
    const char* m_cr = nullptr; // its next CR, as kxFile::LineLength keeps it
    bool m_clean = false;       // that run holds no CR
    std::string m_line;         // a line of several pieces
};

// The temporary file, written in large pieces of bytes: the lines kept from the file as they were
// read, and new text encoded by the host's codec.
class Output {
public:
    // A fresh temporary file for the file name in folder; path is set to it.
    Output(const BaseString& folder, const WideChar* name, BaseString& path) {
        m_ok = m_file.OpenTemporary(folder, name, path);
        m_bytes.reserve(WriteChunk);
    }

    // Bytes of the reader's window, held as a view until settle(): lines kept one after another
    // are written as one piece, from where they were read.
    void keep(const char* bytes, size_t n) {
        if (n == 0)
            return;
        if (m_view && m_view + m_viewLength == bytes) {
            m_viewLength += n;
        } else {
            settle();
            m_view = bytes;
            m_viewLength = n;
        }
        m_last = bytes[n - 1];
    }
    // Before the reader's window moves.
    void settle() {
        if (!m_view)
            return;
        const char* view = m_view;
        m_view = nullptr;
        put(view, m_viewLength);
    }

    void append(const char* bytes, size_t n) {
        if (n == 0)
            return;
        settle();
        put(bytes, n);
        m_last = bytes[n - 1];
    }
    void append(const std::string& bytes) { append(bytes.data(), bytes.size()); }
    void endLine() { append("\n", 1); }
    // Nothing appended yet, or the last byte appended ends a line (a NUL does not).
    bool atLineStart() const { return isLineEnd(m_last); }

    // The content on the disk before the file takes its place.
    bool close() {
        settle();
        flush();
        m_ok = m_ok && m_file.Flush();
        return m_file.Close() && m_ok;
    }

private:
    // Pieces are gathered; one larger than the gathering goes to the file as it is.
    void put(const char* bytes, size_t n) {
        if (m_bytes.size() + n > WriteChunk)
            flush();
        if (n > WriteChunk)
            write(bytes, n);
        else
            m_bytes.append(bytes, n);
    }

    void flush() {
        if (m_bytes.empty())
            return;
        write(m_bytes.data(), m_bytes.size());
        m_bytes.clear();
    }

    // Text that starts with the bytes of a byte-order mark (a kept line of bytes that are not
    // UTF-8, a U+FEFF first in a file read as UTF-16) would be read again as that mark, and the
    // rest of the file as UTF-16 or without its first character: a UTF-8 mark before it is the
    // one a reader drops.
    void write(const char* bytes, size_t n) {
        if (!m_started) {
            m_started = true;
            const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes);
            const bool mark =
                (n >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) ||
                (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF);
            if (mark)
                m_ok = m_ok && m_file.WriteBytes("\xEF\xBB\xBF", 3);
        }
        m_ok = m_ok && m_file.WriteBytes(bytes, n);
    }

    kxFile m_file;
    std::string m_bytes;
    const char* m_view = nullptr;
    size_t m_viewLength = 0;
    bool m_ok = false;
    bool m_started = false; // something was written
    char m_last = '\n';
};

// Holds the lock file beside the alias file while the file is read, changed and replaced, so
// that two processes updating it at once do not lose each other's blocks.
class AliasFileLock {
public:
    explicit AliasFileLock(const BaseString& path) : m_lock(nullptr) {
        const BaseString lockPath = layout::aliasLockPath();
        if (layout::ensureLibraryFolder())
            m_lock = platform::lockFileExclusive(lockPath);
        if (!m_lock) {
            Exception e(CannotLock, path.text(), lockPath.text());
            e.appendMessage(SystemReason, platform::lastErrorText().text());
            throw e;
        }
    }
    ~AliasFileLock() { platform::unlockFile(m_lock); }
    AliasFileLock(const AliasFileLock&) = delete;
    AliasFileLock& operator=(const AliasFileLock&) = delete;

private:
    void* m_lock;
};

// The alias file is a regular file, a link to one, or not there yet: a folder or a device in its
// place is refused before anything runs.
void requireFileOrNothing(const BaseString& path) {
    platform::FileStatus status;
    if (platform::wstat(path, status) != 0)
        return; // missing (made anew under the lock) or unreadable (refused there)
    if (!(status.mode & platform::ModeRegular))
        throw Exception(CannotWrite, path.text());
}

void appendLine(BaseString& text, const BaseString& line) {
    text.append(line);
    text.append(WideChar('\n'));
}

void appendEntryLines(BaseString& text, const CPackage::NameValue_Tag& entry) {
    if (hasOption(entry.options, OptionCustom)) {
        if (util::strcmpAdvanced(entry.name, InsertName, 1) == 0)
            appendLine(text, entry.value);
        return;
    }
    // The web server reads the folder in its native form (a POSIX path on a POSIX host).
    BaseString folder = packageutils::NativePath(entry.value);
    appendLine(text, format(AliasLine, entry.name.text(), folder.text()));
    appendLine(text, format(DirectoryLine, folder.text()));
    if (hasOption(entry.options, OptionBrowsable))
        appendLine(text, BrowsableLine);
    if (takesOrderAllow()) {
        appendLine(text, OrderLine);
        appendLine(text, AllowLine);
    } else {
        appendLine(text, RequireLine);
    }
    appendLine(text, DirectoryEndLine);
}

// The package's new block. Nothing a package or folder name holds may add a line of its own: an
// id or a value that would do so is refused before the file is touched.
BaseString buildBlock(const Markers& markers, const BaseString& id,
                      const Array<CPackage::NameValue_Tag>& settings, const BaseString& path) {
    if (holdsLineEnd(id))
        throw Exception(UnsafeId, printable(id).text(), path.text());
    BaseString block(TY_WIDE(""));
    appendLine(block, markers.begin);
    for (const CPackage::NameValue_Tag& entry : settings) {
        bool custom = hasOption(entry.options, OptionCustom);
        // An inserted line is a directive as the author wrote it, quotes included.
        bool unsafe = custom ? holdsLineEnd(entry.value)
                             : holdsLineEndOrQuote(entry.name) || holdsLineEndOrQuote(entry.value);
        if (unsafe)
            throw Exception(UnsafeSetting, printable(entry.name).text(), printable(id).text(),
                            path.text());
        appendEntryLines(block, entry);
    }
    appendLine(block, markers.end);
    return block;
}

// For each block of the package, in file order: whether its own end marker follows before the
// package's next block begins or the file ends.
std::vector<bool> findBlocks(const BaseString& path, const Markers& markers) {
    std::vector<bool> closed;
    LineReader reader(path);
    bool inside = false;
    Line line;
    while (reader.next(line, inside ? nullptr : &markers)) {
        if (line.plain)
            continue;
        Markers::Kind kind = markers.classify(line);
        if (kind == Markers::Begin) {
            closed.push_back(false);
            inside = true;
        } else if (inside && kind == Markers::End) {
            closed.back() = true;
            inside = false;
        }
    }
    reader.finish();
    return closed;
}

// How a copy of the file without the package's blocks went.
struct Copy {
    // False when a block met another package's block before an end marker and whether it ends
    // there was not known: the copy stopped there.
    bool complete = true;
    size_t blocks = 0;   // the package's blocks left out
    size_t unclosed = 0; // of those, the ones without an end marker
    // A kept line was written with another line end than it had: "\n" for a CR, a CR LF.
    bool lineEndsChanged = false;
};

// Copies the file without the package's blocks. A block ends at its own end marker; one without
// an end marker ends where another package's block begins (that block is not this package's to
// drop), or at the end of the file. closed, when known, says for each block in file order
// whether its end marker follows; without it the copy takes every block to be closed until a
// block meets another package's block, and stops incomplete there, which hardly any file needs.
Copy copyWithoutBlocks(const BaseString& path, const Markers& markers,
                       const std::vector<bool>* closed, Output& out) {
    Copy copy;
    LineReader reader(path);
    bool inside = false;
    Line line;
    for (;;) {
        if (reader.atRunEnd())
            out.settle();
        if (!reader.next(line, inside ? nullptr : &markers))
            break;
        if (line.plain) {
            if (!inside)
                out.keep(line.text, line.length);
            continue;
        }
        Markers::Kind kind = markers.classify(line);
        if (inside) {
            if (kind == Markers::End) {
                inside = false;
                continue;
            }
            if (kind == Markers::BeginOfOther && !closed) {
                copy.complete = false;
                break;
            }
            // The package's own begin marker ends a block that has no end marker before it.
            // Both passes read the same lines; the bound only guards against a file changed
            // between them by someone who does not take the lock.
            size_t block = copy.blocks;
            bool ownEnd =
                kind != Markers::Begin && closed && block <= closed->size() && (*closed)[block - 1];
            if (ownEnd || (kind != Markers::BeginOfOther && kind != Markers::Begin))
                continue;
            ++copy.unclosed;
            inside = false;
        }
        if (kind == Markers::Begin) {
            inside = true;
            ++copy.blocks;
            continue;
        }
        if (line.length == 0)
            continue;
        size_t cut = cutPosition(line);
        bool asRead = cut + 1 == line.length && line.text[cut] == '\n';
        if (cut < line.length && !asRead)
            copy.lineEndsChanged = true;
        if (asRead && line.window) {
            out.keep(line.text, line.length);
        } else {
            out.append(line.text, cut);
            out.endLine();
        }
    }
    reader.finish();
    if (inside)
        ++copy.unclosed;
    return copy;
}

// Copies the file as it is, line ends included.
void copyWhole(const BaseString& path, Output& out) {
    LineReader reader(path);
    Line line;
    for (;;) {
        if (reader.atRunEnd())
            out.settle();
        if (!reader.next(line))
            break;
        if (line.window)
            out.keep(line.text, line.length);
        else
            out.append(line.text, line.length);
    }
    reader.finish();
    // A last line written by hand without a line end keeps its own line.
    if (!out.atLineStart())
        out.endLine();
}

// A dry run: the lines of the package's blocks, which any update removes, then the new block's.
void recordAliasUpdate(const BaseString& path, const Markers& markers, const BaseString& block,
                       bool add, size_t settings) {
    if (platform::waccess(path, 0) != 0) {
        plan::record(packageutils::StepAliasFileCreate, path);
    } else if (!add || settings > 0) { // an installation without web entries leaves the file
        LineReader reader(path);
        bool inside = false;
        Line line;
        std::string text;
        while (reader.next(line)) {
            text.assign(line.text, line.length);
            for (size_t start = 0; start < text.size();) {
                size_t end = text.find('\n', start);
                std::string one = text.substr(start, end == std::string::npos ? end : end - start);
                start = end == std::string::npos ? text.size() : end + 1;
                while (!one.empty() && (one.back() == '\r' || one.back() == '\n'))
                    one.pop_back();
                Line single{one.data(), one.size(), false};
                Markers::Kind kind = markers.classify(single);
                if (kind == Markers::Begin)
                    inside = true;
                else if (kind == Markers::BeginOfOther)
                    inside = false;
                if (inside)
                    plan::record(packageutils::StepAliasRemove, BaseString::fromUtf8(one));
                if (kind == Markers::End)
                    inside = false;
            }
        }
        reader.finish();
    }
    if (!add || settings == 0)
        return;
    const std::string lines = block.toUtf8();
    for (size_t start = 0; start < lines.size();) {
        size_t end = lines.find('\n', start);
        plan::record(packageutils::StepAliasAdd,
                     BaseString::fromUtf8(lines.substr(start, end - start)));
        start = end + 1;
    }
}

} // namespace

void checkAliasUpdate(const CPackage& package, const Array<CPackage::NameValue_Tag>& settings,
                      bool add) {
    BaseString path = layout::aliasFilePath();
    BaseString id(package.GetPackageId());
    if (add && settings.getSize() > 0)
        buildBlock(Markers(id), id, settings, path);
    requireFileOrNothing(path);
    if (!plan::recording())
        AliasFileLock lock(path);
}

void CPackage::UpdatePkgAliasFile(const Array<NameValue_Tag>& settings, bool add) {
    frame(ClassName, TY_WIDE("UpdatePkgAliasFile"), [&] {
        BaseString path = layout::aliasFilePath();
        BaseString id(GetPackageId());
        Markers markers(id);
        BaseString block;
        if (add && settings.getSize() > 0)
            block = buildBlock(markers, id, settings, path);

        if (plan::recording()) {
            requireFileOrNothing(path);
            recordAliasUpdate(path, markers, block, add, settings.getSize());
            return;
        }

        // Warnings wait until the lock is released: a warning sink may call back into the
        // library and update the file itself.
        size_t unclosed = 0;
        {
            AliasFileLock lock(path);
            requireFileOrNothing(path);

            if (platform::waccess(path, 0) != 0) {
                // Only a file that is not there is made anew; one that could not be looked at
                // would lose every other package's block.
                if (platform::lastErrno() != ENOENT)
                    throw Exception(CannotRead, path.text());
                kxFile file;
                file.Open(path, kxFile::ModeReplace, kxFile::EncodingText, true);
                for (const WideChar* line : HeaderLines) {
                    file.WriteString(line);
                    file.WriteChar('\n');
                }
                file.Close();
            }
            if (!kxFile::CanOpen(path, kxFile::ModeWrite))
                throw Exception(CannotWrite, path.text());
            if (add && settings.getSize() == 0)
                return;

            // A removal reads the file first: when the package has no block, nothing is written.
            // An addition copies the file at once, finding the blocks on the way, and reads it
            // first only when that copy cannot tell where a block ends.
            std::vector<bool> closed;
            bool known = !add;
            if (known) {
                closed = findBlocks(path, markers);
                if (closed.empty())
                    return; // nothing to remove: the file is not rewritten
            }

            // The whole new content, as removing the blocks and then appending the new one
            // would leave it, replaces the file in one rename.
            // A link made by the administrator stays: the file it points to is replaced, from a
            // temporary file beside it. Otherwise the temporary file is in the library's folder.
            BaseString target = path;
            BaseString tempFolder = layout::libraryFolderPath();
            if (platform::linkTarget(path, target))
                kxFileName::ExtractPathname(target, tempFolder);
            BaseString targetName;
            kxFileName::ExtractFilename(target, targetName);
            BaseString temp;
            try {
                bool written = false;
                bool again = false;
                {
                    Output out(tempFolder, targetName.text(), temp);
                    Copy copy = copyWithoutBlocks(path, markers, known ? &closed : nullptr, out);
                    // A file without the package's block is kept as it is, line ends and all.
                    again = !copy.complete || (copy.blocks == 0 && copy.lineEndsChanged);
                    if (!again) {
                        unclosed = copy.unclosed;
                        if (add)
                            out.append(block.toUtf8());
                        written = out.close();
                    } else if (!copy.complete) {
                        closed = findBlocks(path, markers);
                    }
                }
                if (again) {
                    kxFile::Delete(temp);
                    Output out(tempFolder, targetName.text(), temp);
                    if (closed.empty())
                        copyWhole(path, out);
                    else
                        unclosed = copyWithoutBlocks(path, markers, &closed, out).unclosed;
                    if (add)
                        out.append(block.toUtf8());
                    written = out.close();
                }
                if (!written)
                    throw Exception(CannotWrite, path.text());
                if (!kxFile::Rename(temp, target)) {
                    Exception e(RenameFailed, temp.text(), target.text());
                    e.appendMessage(SystemReason, platform::lastErrorText().text());
                    throw e;
                }
            } catch (...) {
                // Whatever stopped the rewrite (out of memory included), no temporary file stays.
                if (!temp.isEmpty())
                    kxFile::Delete(temp);
                throw;
            }
        }
        for (size_t i = 0; i < unclosed; ++i)
            Exception::warn(NoEndMarker, id.text(), path.text());
    });
}

} // namespace tessaly
