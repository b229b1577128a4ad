// The web server alias file apps\pkgalias.conf: one block of alias directives per installed
// package, framed by begin and end marker lines that carry the package id.
#include "packaging/CPackage.h"

#include "host/Format.h"
#include "host/Frame.h"
#include "host/kxFile.h"
#include "host/platform.h"
#include "model/Names.h"
#include "model/ServerLayout.h"
#include "tessaly/util.h"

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
const WideChar* const InsertName = TY_WIDE("insert");
const WideChar* const AliasLine = TY_WIDE("Alias /%ls \"%ls\"");
const WideChar* const DirectoryLine = TY_WIDE("<Directory \"%ls\">");
const WideChar* const BrowsableLine =
    TY_WIDE("Options +Indexes +FollowSymLinks +MultiViews +IncludesNoExec");
const WideChar* const OrderLine = TY_WIDE("Order allow,deny");
const WideChar* const AllowLine = TY_WIDE("Allow from all");
const WideChar* const DirectoryEndLine = TY_WIDE("</Directory>");

const WideChar* const CannotWrite = TY_WIDE("Cannot write to apache configuration file %ls");
const WideChar* const RenameFailed =
    TY_WIDE("Failed to rename temp file %ls to %ls. Check file permissions.");

const WideChar* const NoEndMarker = TY_WIDE("The alias block of %ls in %ls has no end marker");

const size_t LineBuffer = 1024;

// Case-insensitive (A-Z) substring test.
bool containsFolded(const BaseString& text, const WideChar* needle) {
    size_t n = util::length(needle);
    if (n == 0)
        return true;
    for (size_t i = 0; i + n <= text.length(); ++i)
        if (util::strnicmpAscii(text.text() + i, needle, n) == 0)
            return true;
    return false;
}

bool isLineEnd(WideChar c) {
    return c == '\r' || c == '\n';
}

WideChar foldLetter(WideChar c) {
    return (c >= 'A' && c <= 'Z') ? WideChar(c + ('a' - 'A')) : c;
}

// The line equals the marker, letter case of A-Z and a line end at its end aside. Compared as
// text that ends at the line end or at a null character, in place: every line of the file is
// tested.
bool isMarker(const BaseString& line, const BaseString& marker) {
    size_t n = line.length();
    while (n > 0 && isLineEnd(line[n - 1]))
        --n;
    const WideChar* a = line.text();
    const WideChar* b = marker.text();
    for (size_t i = 0;; ++i) {
        WideChar x = i < n ? foldLetter(a[i]) : WideChar(0);
        WideChar y = foldLetter(b[i]);
        if (x != y)
            return false;
        if (x == 0)
            return true;
    }
}

// Where a line is cut when it is written again: at its first carriage return or, if it has none,
// at its first line feed; its length if it has neither.
size_t cutPosition(const BaseString& line) {
    const WideChar* text = line.text();
    const size_t n = line.length();
    size_t feed = n;
    for (size_t i = 0; i < n; ++i) {
        if (text[i] == '\r')
            return i;
        if (text[i] == '\n' && feed == n)
            feed = i;
    }
    return feed;
}

// The begin marker of some other package's block.
bool isBeginOfOther(const BaseString& line, const BaseString& begin) {
    return util::strnicmpAscii(line.text(), BeginMarker, util::length(BeginMarker)) == 0 &&
           !isMarker(line, begin);
}

// A line is its text up to a NUL, as a line buffer reads it, and keeps its line end: written
// back whole, the NUL would end the file's text there and drop every line after it.
void cutAtNul(BaseString& line) {
    // Nearly no line holds one; the test without an early exit runs vectorised.
    const WideChar* text = line.text();
    unsigned char any = 0;
    for (size_t i = 0, n = line.length(); i < n; ++i)
        any |= static_cast<unsigned char>(text[i] == 0);
    if (!any)
        return;
    size_t nul = line.find(WideChar(0));
    size_t end = line.length();
    while (end > nul && isLineEnd(line[end - 1]))
        --end;
    BaseString ending = line.substr(end);
    line.truncate(nul);
    line.append(ending);
}

// The file's lines, each with its line end as read. A line longer than the read buffer arrives
// in pieces and is put together again, so that a removal never splits it.
void readLines(const BaseString& path, std::vector<BaseString>& lines) {
    lines.clear();
    kxFile file;
    file.Open(path, kxFile::ModeRead, kxFile::EncodingText, true);
    WideChar buffer[LineBuffer];
    size_t count = 0;
    BaseString line(TY_WIDE(""));
    while (!file.AtEOF()) {
        if (!file.ReadString(buffer, LineBuffer, count))
            break;
        line.append(buffer, count);
        if (count > 0 && isLineEnd(buffer[count - 1])) {
            cutAtNul(line);
            lines.push_back(line);
            line.clear();
        }
    }
    cutAtNul(line);
    if (!line.isEmpty())
        lines.push_back(line);
    file.Close();
}

// Holds the lock file beside the alias file while the file is read, changed and replaced, so
// that two processes updating it at once do not lose each other's blocks.
class AliasFileLock {
public:
    explicit AliasFileLock(const BaseString& lockPath)
        : m_lock(platform::lockFileExclusive(lockPath)) {}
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
    if (containsFolded(entry.options, OptionCustom)) {
        if (util::strcmpAdvanced(entry.name, InsertName, 1) == 0)
            appendLine(text, entry.value);
        return;
    }
    appendLine(text, format(AliasLine, entry.name.text(), entry.value.text()));
    appendLine(text, format(DirectoryLine, entry.value.text()));
    if (containsFolded(entry.options, OptionBrowsable))
        appendLine(text, BrowsableLine);
    appendLine(text, OrderLine);
    appendLine(text, AllowLine);
    appendLine(text, DirectoryEndLine);
}

} // namespace

void CPackage::UpdatePkgAliasFile(const Array<NameValue_Tag>& settings, bool add) {
    frame(ClassName, TY_WIDE("UpdatePkgAliasFile"), [&] {
        BaseString path = appsFilePath(AliasFile);
        AliasFileLock lock(path + LockSuffix);

        if (platform::waccess(path, 0) != 0) {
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

        BaseString begin = BaseString(BeginMarker) + GetPackageId();
        BaseString end = BaseString(EndMarker) + GetPackageId();
        std::vector<BaseString> lines;
        readLines(path, lines);
        bool found = false;
        for (const BaseString& line : lines)
            if (isMarker(line, begin)) {
                found = true;
                break;
            }
        if (!found && !add)
            return; // nothing to remove: the file is not rewritten

        // The whole new content, as removing the blocks and then appending the new one would
        // leave it, replaces the file in one rename.
        BaseString text(TY_WIDE(""));
        if (found) {
            bool inside = false;
            for (const BaseString& line : lines) {
                if (inside) {
                    if (isMarker(line, end)) {
                        inside = false;
                        continue;
                    }
                    // A block without its end marker ends where another package's block
                    // begins: that block is not this package's to drop.
                    if (!isBeginOfOther(line, begin))
                        continue;
                    Exception::warn(NoEndMarker, GetPackageId(), path.text());
                    inside = false;
                }
                if (isMarker(line, begin)) {
                    inside = true;
                    continue;
                }
                if (line.isEmpty())
                    continue;
                text.append(line.text(), cutPosition(line));
                text.append(WideChar('\n'));
            }
            if (inside)
                Exception::warn(NoEndMarker, GetPackageId(), path.text());
        } else {
            for (const BaseString& line : lines)
                text.append(line);
            // A last line written by hand without a line end keeps its own line.
            if (text.length() > 0 && !isLineEnd(text[text.length() - 1]))
                text.append(WideChar('\n'));
        }
        if (add) {
            appendLine(text, begin);
            for (const NameValue_Tag& entry : settings)
                appendEntryLines(text, entry);
            appendLine(text, end);
        }

        BaseString temp = path + TempSuffix;
        kxFile file;
        bool written = file.Open(temp, kxFile::ModeReplace, kxFile::EncodingText, true) &&
                       file.WriteString(text);
        written = file.Close() && written;
        if (!written) {
            kxFile::Delete(temp);
            throw Exception(CannotWrite, path.text());
        }
        if (!kxFile::Rename(temp, path)) {
            kxFile::Delete(temp);
            throw Exception(RenameFailed, temp.text(), path.text());
        }
    });
}

} // namespace tessaly
