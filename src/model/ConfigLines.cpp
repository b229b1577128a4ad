#include "model/ConfigLines.h"

#include "host/Utf.h"
#include "host/kxFile.h"
#include "model/ReadingScope.h"

namespace tessaly {

namespace {

// A package.conf larger than this is read by each query as it goes, never held whole.
const size_t HeldLimit = 16 * 1024 * 1024;

// A plain pointer: no thread_local object with a destructor (the MinGW runtime ran those on
// freed heap).
thread_local HeldConfigText* t_held = nullptr;

struct LongLines {
    std::vector<LongConfigLine> found;
    size_t number = 0, units = 0;
    bool open = false; // a line without its end yet

    // One line or piece of one, as ReadLine gives it.
    void line(const char* text, size_t length) {
        const bool ends = length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r');
        if (!open)
            units = 0;
        units += utf::utf16Length(text, length);
        open = !ends;
        if (open)
            return;
        ++number;
        units -= length > 1 && text[length - 2] == '\r' && text[length - 1] == '\n' ? 2 : 1;
        if (units > ConfigLineLimit)
            found.push_back(LongConfigLine{number, units});
    }

    void finish() {
        if (open && units > ConfigLineLimit)
            found.push_back(LongConfigLine{number + 1, units});
    }
};

} // namespace

std::vector<LongConfigLine> longConfigLines(const BaseString& path) {
    LongLines lines;
    HeldConfigText* held = HeldConfigText::find(path);
    if (held && held->load()) {
        if (held->length() <= ConfigLineLimit)
            return lines.found; // no line can be longer than the whole text
        held->eachRun([&](const char* text, size_t length) {
            const char* cr = nullptr;
            for (const char* end = text + length; text < end;) {
                const size_t n = kxFile::LineLength(text, static_cast<size_t>(end - text), cr);
                lines.line(text, n);
                text += n;
            }
        });
        lines.finish();
        return lines.found;
    }
    kxFile file;
    if (!file.Open(path, kxFile::ModeRead, kxFile::EncodingText, true))
        return lines.found;
    const char* text = nullptr;
    size_t length = 0;
    while (file.ReadLine(text, length))
        lines.line(text, length);
    lines.finish();
    file.Close();
    return lines.found;
}

HeldConfigText::HeldConfigText(const BaseString& path)
    : m_path(path), m_outer(t_held), m_linked(true), m_used(nullptr), m_readable(nullptr),
      m_state(Unread) {
    t_held = this;
}

HeldConfigText::HeldConfigText(const BaseString& path, size_t* used, bool* readable)
    : m_path(path), m_outer(nullptr), m_linked(false), m_used(used), m_readable(readable),
      m_state(Unread) {}

HeldConfigText::~HeldConfigText() {
    if (m_linked)
        t_held = m_outer;
}

HeldConfigText* HeldConfigText::find(const BaseString& path) {
    if (HeldConfigText* kept = reading::keptText(path))
        return kept;
    HeldConfigText* first = nullptr;
    for (HeldConfigText* held = t_held; held; held = held->m_outer)
        if (held->m_path == path)
            first = held;
    return first;
}

bool HeldConfigText::load() {
    if (m_state != Unread)
        return m_state == Read;
    // What a read that failed part way left (a scope keeps its texts past a failure).
    m_bytes.clear();
    m_runs.clear();
    kxFile file;
    const bool opened = m_folder ? file.OpenRead(m_path, *m_folder)
                                 : file.Open(m_path, kxFile::ModeRead, kxFile::EncodingText, true);
    if (!opened) {
        if (m_readable)
            *m_readable = false;
        return false;
    }
    const char* text = nullptr;
    size_t length = 0;
    while (file.ReadLines(text, length)) {
        if (m_bytes.size() + length > HeldLimit) {
            m_state = TooLarge;
            std::string().swap(m_bytes);
            m_runs = std::vector<std::pair<size_t, size_t>>();
            return false;
        }
        m_runs.emplace_back(m_bytes.size(), length);
        m_bytes.append(text, length);
    }
    file.Close();
    m_state = Read;
    if (m_readable)
        *m_readable = true;
    if (m_used)
        *m_used += m_bytes.capacity() + m_runs.capacity() * sizeof(m_runs[0]);
    return true;
}

} // namespace tessaly
