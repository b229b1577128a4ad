// How long a line of package.conf may be.
#pragma once

#include "tessaly/BaseString.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace tessaly {

namespace platform {
class FolderTests;
}

// Characters (UTF-16 units) of one line of package.conf that are read; the rest of a longer
// line is dropped, with a warning, and never read as a line of its own.
const size_t ConfigLineLimit = 1024 * 1024;

struct LongConfigLine {
    size_t number; // from 1
    size_t length; // characters, without the line end
};

// The lines of the file at path longer than ConfigLineLimit; none when it cannot be read. Taken
// from the held text of the file when the thread holds one.
std::vector<LongConfigLine> longConfigLines(const BaseString& path);

// The text of one package.conf, read once for an operation that asks many things of one package
// (validation asks a dozen queries): while it is held, the keyword queries and longConfigLines
// of that file on the same thread take the file's lines from it instead of opening the file
// again. The runs are those the reader gave (kxFile::ReadLines), so every reader of them sees the
// lines, and the pieces of long lines, it would have read itself. Holders nest; each belongs to
// the thread that made it. A packageutils::ReadingScope on the thread comes before every holder.
class HeldConfigText {
public:
    explicit HeldConfigText(const BaseString& path); // nothing is read yet
    // A text a reading scope keeps, outside the thread's holders: the bytes read are added to
    // used, and readable (see watch) tells whether the last load could open the file.
    HeldConfigText(const BaseString& path, size_t* used, bool* readable);
    void watch(bool* readable) { m_readable = readable; }
    // Reads the file relative to folder when it lies below it (a scope's texts).
    void readBelow(platform::FolderTests* folder) { m_folder = folder; }
    // Read, or found too large: load reads nothing more.
    bool settled() const { return m_state != Unread; }
    ~HeldConfigText();
    HeldConfigText(const HeldConfigText&) = delete;
    HeldConfigText& operator=(const HeldConfigText&) = delete;

    const BaseString& path() const { return m_path; }
    // The text the thread's reading scope keeps for path, else the first text held for path on
    // this thread (one made inside it for the same file reads nothing), or null.
    static HeldConfigText* find(const BaseString& path);
    // Reads the file at the first call. False when it cannot be opened or is too large to be
    // held (then each reader reads the file itself, as without a holder); a failed open is tried
    // again at the next call.
    bool load();

    // The bytes of the text held.
    size_t length() const {
        size_t total = 0;
        for (const std::pair<size_t, size_t>& run : m_runs)
            total += run.second;
        return total;
    }

    template <class Visit> void eachRun(Visit visit) const {
        for (const std::pair<size_t, size_t>& run : m_runs)
            visit(m_bytes.data() + run.first, run.second);
    }

private:
    BaseString m_path;
    HeldConfigText* m_outer;
    bool m_linked;
    size_t* m_used;
    bool* m_readable;
    platform::FolderTests* m_folder = nullptr;
    enum { Unread, Read, TooLarge } m_state;
    std::string m_bytes;
    std::vector<std::pair<size_t, size_t>> m_runs; // offset and length of each run in m_bytes
};

} // namespace tessaly
