// A folder's entries with every name in one buffer: for walks over many folders, where a string
// per name would cost more than the listing itself. The buffers are kept from one listing to the
// next, so a walk that reuses one listing allocates only while it grows.
#pragma once

#include "tessaly/BaseString.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessaly {
namespace platform {

class FolderListing {
public:
    // Replaces the listing with the entries of folder ("." and ".." left out), in no particular
    // order. False when the folder cannot be listed (lastErrno() says why); the listing is then
    // empty. Written once per host.
    bool list(const WideChar* folder);
    // Puts the entries in listing order (kxDirectoryIterator::NameLess).
    void sort();
    void clear();

    size_t size() const { return m_entries.size(); }
    // The name of entry i, NUL-terminated, valid until the listing changes.
    const WideChar* name(size_t i) const { return m_names.data() + m_entries[i].offset; }
    size_t length(size_t i) const { return m_entries[i].length; }
    bool isFolder(size_t i) const { return m_entries[i].folder != 0; }

    // Appends a name (UTF-8 bytes, decoded losslessly) and its kind: for the hosts' list().
    void addUtf8(const char* name, size_t length, bool folder);
    // Appends a name given as code units.
    void add(const WideChar* name, size_t length, bool folder);

private:
    struct Entry {
        uint64_t key; // for sort(): the folded units after what every name shares
        uint32_t offset;
        uint32_t length : 31; // sixteen bytes an entry: the sort moves them
        uint32_t folder : 1;
    };
    // Room for units more names at the end of the buffer, which may move.
    WideChar* room(size_t units);

    std::vector<WideChar> m_names; // each name followed by a NUL, m_used units of it in use
    size_t m_used = 0;
    std::vector<Entry> m_entries;
};

// The listing order of names given with their lengths: A-Z folded, then by code unit.
bool nameLess(const WideChar* a, size_t aLength, const WideChar* b, size_t bLength);

// Lists folder into listing, sorted. A folder that is not there holds nothing; one that is there
// but cannot be read throws, as kxDirectoryIterator does.
void listSorted(const WideChar* folder, FolderListing& listing);

} // namespace platform
} // namespace tessaly
