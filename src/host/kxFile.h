// The host file layer: text files, file and folder operations, names and directory listing.
#pragma once

#include "tessaly/Array.h"
#include "tessaly/BaseString.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace tessaly {

namespace platform {
class FolderTests;
}

// The path separator text.
extern const WideChar* const PATHSEP;

class kxFile {
public:
    enum Mode {
        ModeRead = 1,  // an existing regular file, read in pieces as lines are asked for, so memory
                       // holds about one piece; Close() is false after a read error
        ModeWrite = 2, // a new file, replacing any content
        ModeAppend = 4,   // appending, creating the file
        ModeReplace = 10, // ModeWrite plus flag 8: the content replaces the file whole on Close
        ModeCreate = 32   // a new file, created exclusively and never through a link: fails
                          // when anything, a link included, has the name
    };
    enum Encoding { EncodingText = 2 }; // UTF-8 written without BOM; UTF-8 or UTF-16 read

    kxFile();
    ~kxFile();
    kxFile(const kxFile&) = delete;
    kxFile& operator=(const kxFile&) = delete;

    bool Open(const WideChar* path, int mode, int encoding, bool flag);
    // Open(path, ModeRead, ...), a path below folder opened relative to it.
    bool OpenRead(const BaseString& path, platform::FolderTests& folder);
    // Opens a new temporary file (ModeCreate) in folder under a fresh name for name
    // (tempnames::temporaryPath), drawn again while a name is taken; path is set to it.
    bool OpenTemporary(const BaseString& folder, const WideChar* name, BaseString& path);
    bool IsOpen() const { return m_file != nullptr || m_reading; }
    // True when no more text can be read.
    bool AtEOF() const;

    // Reading lines. Every way gives the same lines: the file's text (UTF-16 converted to UTF-8
    // and a byte-order mark skipped), each line with its line end, a line longer than the room
    // in pieces.

    // Into the caller's buffer, one line per call, wide or as UTF-8: a line longer than
    // size - 1 comes in pieces. Null at the end of the file (count 0). For readers that keep
    // a line while reading on.
    WideChar* ReadString(WideChar* buffer, size_t size, size_t& count);
    char* ReadString(char* buffer, size_t size, size_t& count);
    // In place, without a copy: valid until the next read or Close. A line longer than 64 KiB
    // comes in pieces, none but the last ending in a CR or LF. False at the end.
    bool ReadLine(const char*& text, size_t& length);
    // In place, as ReadLine, with the whole lines that follow it in the window as well, up to
    // the last LF there: one or more lines, or the piece of a long line ReadLine would give.
    // For readers that go through many lines and keep none; LineLength splits the run.
    bool ReadLines(const char*& text, size_t& length);
    // The length of the first line of such a run, as ReadLine would give it: up to its first CR
    // or LF, a CR and the LF after it together; all of it when it has neither (a piece of a long
    // line). cr keeps the run's next CR from one call to the next (null before the first), so
    // that a run is searched for CRs once.
    static size_t LineLength(const char* text, size_t length, const char*& cr);
    // The lines of such a run one by one, as LineLength splits them, for readers that look at
    // every line: the LFs are found 64 bytes at a time, the (rare) CRs one at a time, so that
    // a line costs no search of its own.
    class LineRun {
    public:
        // Inline, with helpers that do not take the object, so that a reader's run can live in
        // registers.
        LineRun(const char* text, size_t length)
            : m_at(text), m_end(text + length), m_block(text),
              m_mask(length ? lfMask(text, m_end) : 0),
              m_cr(length ? firstCr(text, m_end) : m_end) {}
        // The next line, its line end kept; ended is false for a last piece without one.
        // False after the last line.
        bool next(const char*& line, size_t& length, bool& ended) {
            if (m_at == m_end)
                return false;
            const char* const lf = firstLf();
            const char* stop;
            if (m_cr < lf) {
                stop = m_cr + 1 < m_end && m_cr[1] == '\n' ? m_cr + 2 : m_cr + 1;
                if (stop > lf)
                    m_mask &= m_mask - 1; // the LF after the CR
                m_cr = firstCr(stop, m_end);
                ended = true;
            } else if (lf < m_end) {
                stop = lf + 1;
                m_mask &= m_mask - 1;
                ended = true;
            } else {
                stop = m_end;
                ended = false;
            }
            line = m_at;
            length = static_cast<size_t>(stop - m_at);
            m_at = stop;
            return true;
        }

    private:
        static const size_t Block = 64;
        // The first LF at or after m_at, or m_end; the mask's lowest bit is then that LF. The
        // mask holds no LF before m_at: a line ends at the first LF after its start or before.
        const char* firstLf() {
            while (m_mask == 0) {
                if (static_cast<size_t>(m_end - m_block) <= Block)
                    return m_end;
                m_block += Block;
                m_mask = lfMask(m_block, m_end);
            }
            return m_block + lowestBit(m_mask);
        }
        static unsigned lowestBit(unsigned long long bits) {
#if defined(__GNUC__)
            return static_cast<unsigned>(__builtin_ctzll(bits));
#else
            unsigned n = 0;
            while (!(bits & 1)) {
                bits >>= 1;
                ++n;
            }
            return n;
#endif
        }
        // Bit i: block[i] is an LF, for the bytes before end.
        static unsigned long long lfMask(const char* block, const char* end);
        // The first CR in [from, end), or end.
        static const char* firstCr(const char* from, const char* end);

        const char* m_at;    // where the next line starts
        const char* m_end;   // the run's end
        const char* m_block; // the block the mask covers
        unsigned long long m_mask;
        const char* m_cr; // the next CR, or m_end
    };

    bool WriteString(const WideChar* text);
    bool WriteString(const WideChar* text, size_t length); // NULs included
    bool WriteChar(WideChar c);
    bool WriteBytes(const char* bytes, size_t length); // UTF-8 text, written as it is
    bool WriteFormatted(const WideChar* format, ...);
    // Takes what was written to the disk (ModeWrite, ModeAppend), so that a rename after Close
    // never puts a file in place whose content a crash could still lose.
    bool Flush();
    // Closes; for ModeReplace this is where the new content replaces the file.
    bool Close();

    static bool CanOpen(const WideChar* path, int mode);
    static bool Delete(const WideChar* path);
    static bool MakeDirectory(const WideChar* path); // parents included
    static bool DoesPathExist(const WideChar* path);
    // With fresh, to is created exclusively (a name someone else holds fails with EEXIST) and a
    // partial copy is removed again.
    static bool CopyFileW(const WideChar* from, const WideChar* to, bool fresh = false);
    static bool Rename(const WideChar* from, const WideChar* to); // replaces the target
    static long TouchFile(const WideChar* path);                  // above 0 on success
    static BaseString GetAbsolutePath(const WideChar* path);

private:
    // Reading from descriptor (-1: the open failed) from its start.
    bool startReading(int descriptor);
    bool nextLine(size_t& begin, size_t& end);
    void fill();
    void topUp();
    size_t findLineEnd(size_t from);

    FILE* m_file;
    int m_mode;
    BaseString m_path;
    BaseString m_tempPath;
    bool m_failed;
    // Reading: a window on the file's text as UTF-8, and the read position in it. The window
    // holds at most a piece of a line and a chunk, whatever the file holds.
    bool m_reading;
    int m_in;           // the file's descriptor, -1 when none
    long long m_inSize; // its size when it was opened (0: not known)
    long long m_inRead; // bytes read from it
    bool m_start, m_eof, m_utf16, m_little;
    std::string m_carry; // UTF-16 bytes that wait for the rest of their unit or pair
    // The window's bytes. Unlike a std::string it grows without clearing what it adds: every
    // chunk is read straight over the new bytes.
    class Window {
    public:
        const char* data() const { return m_bytes.get(); }
        char* data() { return m_bytes.get(); }
        size_t size() const { return m_size; }
        void resize(size_t size); // what it adds is left as it was
        void erase(size_t pos, size_t count);
        void append(const char* bytes, size_t count);
        void clear() { m_size = 0; }
        void release();

    private:
        std::unique_ptr<char[]> m_bytes;
        size_t m_size = 0;
        size_t m_capacity = 0;
    };
    Window m_data;
    size_t m_pos;
    size_t m_pieceEnd; // end of the line or piece that m_pos is in, when known
    size_t m_lf;       // the next LF, or m_lfEnd when none was found up to there
    size_t m_lfEnd;
    size_t m_cr; // the next CR, kept the same way
    size_t m_crEnd;
    std::basic_string<WideChar> m_pending; // rest of a wide line longer than the caller's buffer
    std::string m_view;                    // that rest as UTF-8, when ReadLine takes it over
    size_t m_pendingPos;
};

class kxFileName {
public:
    kxFileName(const WideChar* path, bool flag);
    void SetName(const WideChar* path, bool flag);
    // Relative unless it starts with a separator or a drive ("C:").
    bool IsRelative() const;
    // The absolute form: separators as backslashes, "." and ".." resolved, doubled separators
    // folded (a network prefix kept).
    BaseString GetCanonicalName() const;
    // Everything before the last "\" or "/" (empty when there is none).
    static bool ExtractPathname(const WideChar* path, BaseString& folder);
    // Everything after the last "\" or "/".
    static bool ExtractFilename(const WideChar* path, BaseString& name);
    static bool IsRelativePath(const WideChar* path);

private:
    BaseString m_path;
};

class kxDirectoryItem {
public:
    const BaseString& GetName() const { return m_name; }
    bool IsFolder() const { return m_folder; }
    void Set(const BaseString& name, bool folder) {
        m_name = name;
        m_folder = folder;
    }

private:
    BaseString m_name;
    bool m_folder = false;
};

// Lists the entries of a folder that match the last part of a pattern ("*" and "?", compared
// without regard to the case of A-Z), sorted by name (A-Z folded, then by code unit).
class kxDirectoryIterator {
public:
    kxDirectoryIterator(const WideChar* pattern, int flag);
    bool GetNextItem(kxDirectoryItem& item);
    // Appends folder + "\" + name for every file that matches spec; true when one did.
    static bool GetWildCardFiles(const BaseString& spec, Array<BaseString>& paths);
    // The name comparison of the listing order.
    static bool NameLess(const BaseString& a, const BaseString& b);
    static bool Matches(const WideChar* pattern, const WideChar* name);

private:
    struct Entry {
        BaseString name;
        bool folder;
    };
    std::vector<Entry> m_entries;
    size_t m_next;
};

} // namespace tessaly
