// The web server alias file apps\pkgalias.conf: one block of alias directives per installed
// package, framed by begin and end marker lines that carry the package id.
//
// The file is streamed, never held whole: one pass finds the package's blocks and where each
// ends, a second copies every other line into the temporary file that then replaces the file.
// Both work on the bytes the file layer reads: a line that is kept is written back as it was
// read, without being decoded and encoded again, and only new text goes through the codec.
#include "lifecycle/AliasFile.h"
#include "packaging/CPackage.h"
#include "packaging/packageutils.h"

#include "host/Format.h"
#include "host/Frame.h"
#include "host/Utf.h"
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
const WideChar* const AliasFile = TY_WIDE("pkgalias.conf");
const WideChar* const TempSuffix = TY_WIDE(".tmp");
const WideChar* const LockSuffix = TY_WIDE(".lock");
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

const WideChar* const CannotWrite = TY_WIDE("Cannot write to apache configuration file %ls");
const WideChar* const CannotRead = TY_WIDE("Cannot read apache configuration file %ls");
const WideChar* const CannotLock =
    TY_WIDE("Cannot lock apache configuration file %ls: the lock file %ls cannot be opened");
const WideChar* const RenameFailed =
    TY_WIDE("Failed to rename temp file %ls to %ls. Check file permissions.");
const WideChar* const UnsafeId = TY_WIDE("The package id %ls holds a line end; apache "
                                         "configuration file %ls left unchanged");
const WideChar* const UnsafeSetting =
    TY_WIDE("The web setting %ls of package %ls holds a line end or a double quote; apache "
            "configuration file %ls left unchanged");

const WideChar* const NoEndMarker = TY_WIDE("The alias block of %ls in %ls has no end marker");

const size_t LineBuffer = 1024;
const size_t WriteChunk = 32768; // characters gathered before they go to the file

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

// The line equals the marker, a line end at its end aside; the line's text ends at the line end
// or at a null character. The first keyword characters (the marker's keyword) match in any letter
// case of A-Z, the rest only when foldRest is set. The same test on the UTF-8 bytes of both gives
// the answer of the wide one, since only ASCII letters fold.
template <typename Char>
bool matchesMarker(const Char* line, size_t n, const Char* marker, size_t keyword, bool foldRest) {
    while (n > 0 && (line[n - 1] == '\r' || line[n - 1] == '\n'))
        --n;
    for (size_t i = 0;; ++i) {
        Char x = i < n ? line[i] : Char(0);
        Char y = marker[i];
        if (i < keyword || foldRest) {
            x = foldLetter(x);
            y = foldLetter(y);
        }
        if (x != y)
            return false;
        if (x == 0)
            return true;
    }
}

// The first count characters of line and prefix are alike, letter case of A-Z aside.
template <typename Char> bool startsFolded(const Char* line, const Char* prefix, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (foldLetter(line[i]) != foldLetter(prefix[i]))
            return false;
    return true;
}

// One line as read, its line end kept.
struct Line {
    const char* text;
    size_t length;
};

// The marker lines of one package. The keyword of a marker is the file's own text and matches in
// any letter case; the id matches in any letter case only where file names do, since on a
// case-sensitive host ACME/TOOL and acme/tool are different packages.
class Markers {
public:
    explicit Markers(const BaseString& id)
        : begin(BaseString(BeginMarker) + id), end(BaseString(EndMarker) + id),
          m_begin8(begin.toUtf8()), m_end8(end.toUtf8()), m_beginKeyword(util::length(BeginMarker)),
          m_endKeyword(util::length(EndMarker)), m_foldId(platform::fileNamesIgnoreCase()) {}

    enum Kind { Other, Begin, End, BeginOfOther };

    template <typename Char>
    Kind classify(const Char* line, size_t n, const Char* begin, const Char* end) const {
        if (n == 0 || line[0] != '#')
            return Other;
        if (matchesMarker(line, n, begin, m_beginKeyword, m_foldId))
            return Begin;
        if (matchesMarker(line, n, end, m_endKeyword, m_foldId))
            return End;
        if (n >= m_beginKeyword && startsFolded(line, begin, m_beginKeyword))
            return BeginOfOther;
        return Other;
    }
    Kind classify(const Line& line) const {
        return classify(line.text, line.length, m_begin8.c_str(), m_end8.c_str());
    }

    const BaseString begin;
    const BaseString end;

private:
    const std::string m_begin8;
    const std::string m_end8;
    const size_t m_beginKeyword;
    const size_t m_endKeyword;
    const bool m_foldId;
};

// Where a line is cut when it is written again: at its first carriage return or, if it has none,
// at its first line feed. A line as read holds them only at its end.
size_t cutPosition(const Line& line) {
    size_t n = line.length;
    while (n > 0 && isLineEnd(line.text[n - 1]))
        --n;
    return n;
}

// The file's lines one at a time, each with its line end as read, as the UTF-8 bytes the file
// layer reads: a line kept is written back as it was read, without decoding it, and markers are
// found on bytes. A line longer than the read buffer arrives in pieces and is put together again,
// so that a removal never splits it.
class LineReader {
public:
    explicit LineReader(const BaseString& path) : m_path(path) {
        if (!m_file.Open(path, kxFile::ModeReadStream, kxFile::EncodingText, true))
            throw Exception(CannotRead, path.text());
    }

    // The next line; false at the end of the file. A line that comes in one piece stays in the
    // read buffer, a longer one is put together beside it.
    bool next(Line& line) {
        size_t count = 0;
        if (!piece(count))
            return false;
        if (count > 0 && isLineEnd(m_buffer[count - 1]) && !mayGoOn(count)) {
            line = Line{m_buffer, count};
            return true;
        }
        m_line.assign(m_buffer, count);
        for (;;) {
            if (count > 0 && isLineEnd(m_buffer[count - 1])) {
                // The file layer takes CR LF as one line end, so a lone line feed in the piece
                // after a carriage return that filled the buffer is always its own, never a
                // line of its own.
                if (mayGoOn(count) && piece(count)) {
                    if (count == 1 && m_buffer[0] == '\n')
                        m_line.push_back('\n');
                    else
                        m_held = count; // the start of the next line
                }
                break;
            }
            if (!piece(count))
                break;
            m_line.append(m_buffer, count);
        }
        line = Line{m_line.data(), m_line.size()};
        return line.length > 0;
    }

    // A line is its text up to a NUL, as a line buffer reads it, and keeps its line end: written
    // back whole, the NUL would end the file's text there and drop every line after it.
    void cutAtNul(Line& line) {
        const void* found = std::memchr(line.text, 0, line.length);
        if (!found)
            return;
        size_t nul = static_cast<size_t>(static_cast<const char*>(found) - line.text);
        size_t end = cutPosition(line);
        m_cut.assign(line.text, nul);
        m_cut.append(line.text + end, line.length - end);
        line = Line{m_cut.data(), m_cut.size()};
    }

    // A read error anywhere makes the whole read fail: a rewrite from a part of the file would
    // drop the rest.
    void finish() {
        if (!m_file.Close())
            throw Exception(CannotRead, m_path.text());
    }

private:
    // A carriage return that fills the buffer may have its line feed in the next piece.
    bool mayGoOn(size_t count) const {
        return count == LineBuffer - 1 && m_buffer[count - 1] == '\r';
    }

    // The next piece into the buffer, or the one read ahead and held there.
    bool piece(size_t& count) {
        if (m_held) {
            count = m_held;
            m_held = 0;
            return true;
        }
        return !m_file.AtEOF() && m_file.ReadString(m_buffer, LineBuffer, count) != nullptr;
    }

    kxFile m_file;
    BaseString m_path;
    std::string m_line; // a line of several pieces
    std::string m_cut;  // a line cut at a NUL
    char m_buffer[LineBuffer];
    size_t m_held = 0;
};

// The temporary file, written in large pieces. What it is given is bytes: the lines kept from
// the file as they were read, and new text encoded by the host's codec.
class Output {
public:
    explicit Output(const BaseString& temp) {
        m_ok = m_file.Open(temp, kxFile::ModeReplace, kxFile::EncodingText, true);
        m_bytes.reserve(WriteChunk + LineBuffer);
    }

    void append(const char* bytes, size_t n) {
        if (n == 0)
            return;
        m_bytes.append(bytes, n);
        m_last = bytes[n - 1];
        if (m_bytes.size() >= WriteChunk)
            flush();
    }
    void append(const std::string& bytes) { append(bytes.data(), bytes.size()); }
    void endLine() { append("\n", 1); }
    char last() const { return m_last; } // the last byte appended, 0 before any

    // Closing is where the content reaches the disk and takes the temporary file's name.
    bool close() {
        flush();
        return m_file.Close() && m_ok;
    }

private:
    // The file layer takes text: the bytes as the codec decodes them, which it encodes back to
    // the same bytes whatever they are. Nearly every piece is ASCII, whose bytes are its units.
    void flush() {
        if (m_bytes.empty())
            return;
        const size_t n = m_bytes.size();
        m_wide.resize(n);
        // Plain pointers and no early exit, so that the loop runs vectorised.
        const unsigned char* in = reinterpret_cast<const unsigned char*>(m_bytes.data());
        WideChar* wide = &m_wide[0];
        unsigned char any = 0;
        for (size_t i = 0; i < n; ++i) {
            any |= in[i];
            wide[i] = static_cast<WideChar>(in[i]);
        }
        if (any >= 0x80) {
            m_wide.clear();
            utf::decodeUtf8(m_bytes.data(), n, m_wide);
        }
        m_ok = m_ok && m_file.WriteString(m_wide.data(), m_wide.size());
        m_bytes.clear();
    }

    kxFile m_file;
    std::string m_bytes;
    std::basic_string<WideChar> m_wide;
    bool m_ok = false;
    char m_last = 0;
};

// Holds the lock file beside the alias file while the file is read, changed and replaced, so
// that two processes updating it at once do not lose each other's blocks.
class AliasFileLock {
public:
    AliasFileLock(const BaseString& path, const BaseString& lockPath)
        : m_lock(platform::lockFileExclusive(lockPath)) {
        if (!m_lock)
            throw Exception(CannotLock, path.text(), lockPath.text());
    }
    ~AliasFileLock() { platform::unlockFile(m_lock); }
    AliasFileLock(const AliasFileLock&) = delete;
    AliasFileLock& operator=(const AliasFileLock&) = delete;

private:
    void* m_lock;
};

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
    if (platform::webServerTakesOrderAllow()) {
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
    while (reader.next(line)) {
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

// Copies the file without the package's blocks. A block ends at its own end marker; one without
// an end marker ends where another package's block begins (that block is not this package's to
// drop), or at the end of the file. Returns the number of blocks without an end marker.
size_t copyWithoutBlocks(const BaseString& path, const Markers& markers,
                         const std::vector<bool>& closed, Output& out) {
    LineReader reader(path);
    size_t block = 0;
    bool inside = false;
    size_t unclosed = 0;
    Line line;
    while (reader.next(line)) {
        reader.cutAtNul(line);
        Markers::Kind kind = markers.classify(line);
        if (inside) {
            if (kind == Markers::End) {
                inside = false;
                continue;
            }
            // Both passes read the same lines; the bound only guards against a file changed
            // between them by someone who does not take the lock.
            bool ownEnd = block <= closed.size() && closed[block - 1];
            if (ownEnd || (kind != Markers::BeginOfOther && kind != Markers::Begin))
                continue;
            ++unclosed;
            inside = false;
        }
        if (kind == Markers::Begin) {
            inside = true;
            ++block;
            continue;
        }
        if (line.length == 0)
            continue;
        out.append(line.text, cutPosition(line));
        out.endLine();
    }
    reader.finish();
    if (inside)
        ++unclosed;
    return unclosed;
}

// Copies the file as it is, line ends included.
void copyWhole(const BaseString& path, Output& out) {
    LineReader reader(path);
    Line line;
    while (reader.next(line)) {
        reader.cutAtNul(line);
        out.append(line.text, line.length);
    }
    reader.finish();
    // A last line written by hand without a line end keeps its own line.
    if (out.last() != 0 && !isLineEnd(out.last()))
        out.endLine();
}

} // namespace

void checkAliasUpdate(const CPackage& package, const Array<CPackage::NameValue_Tag>& settings,
                      bool add) {
    BaseString path = appsFilePath(AliasFile);
    BaseString id(package.GetPackageId());
    if (add && settings.getSize() > 0)
        buildBlock(Markers(id), id, settings, path);
    AliasFileLock lock(path, path + LockSuffix);
}

void CPackage::UpdatePkgAliasFile(const Array<NameValue_Tag>& settings, bool add) {
    frame(ClassName, TY_WIDE("UpdatePkgAliasFile"), [&] {
        BaseString path = appsFilePath(AliasFile);
        BaseString id(GetPackageId());
        Markers markers(id);
        BaseString block;
        if (add && settings.getSize() > 0)
            block = buildBlock(markers, id, settings, path);

        // Warnings wait until the lock is released: a warning sink may call back into the
        // library and update the file itself.
        size_t unclosed = 0;
        {
            AliasFileLock lock(path, path + LockSuffix);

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

            std::vector<bool> closed = findBlocks(path, markers);
            if (closed.empty() && !add)
                return; // nothing to remove: the file is not rewritten

            // The whole new content, as removing the blocks and then appending the new one
            // would leave it, replaces the file in one rename.
            BaseString temp = path + TempSuffix;
            try {
                bool written = false;
                {
                    Output out(temp);
                    if (closed.empty())
                        copyWhole(path, out);
                    else
                        unclosed = copyWithoutBlocks(path, markers, closed, out);
                    if (add)
                        out.append(block.toUtf8());
                    written = out.close();
                }
                if (!written)
                    throw Exception(CannotWrite, path.text());
                if (!kxFile::Rename(temp, path))
                    throw Exception(RenameFailed, temp.text(), path.text());
            } catch (...) {
                // Whatever stopped the rewrite (out of memory included), no temporary file stays.
                kxFile::Delete(temp);
                throw;
            }
        }
        for (size_t i = 0; i < unclosed; ++i)
            Exception::warn(NoEndMarker, id.text(), path.text());
    });
}

} // namespace tessaly
