#include "host/FolderListing.h"

#include "host/Utf.h"
#include "host/platform.h"
#include "tessaly/Exception.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace tessaly {
namespace platform {

namespace {
const WideChar* const CannotList = TY_WIDE("Cannot list the folder %ls");
} // namespace

void FolderListing::clear() {
    m_used = 0;
    m_entries.clear();
}

WideChar* FolderListing::room(size_t units) {
    if (m_names.size() - m_used < units)
        m_names.resize(std::max(m_names.size() * 2, m_used + units));
    return m_names.data() + m_used;
}

void FolderListing::add(const WideChar* name, size_t length, bool folder) {
    WideChar* to = room(length + 1);
    std::copy(name, name + length, to);
    to[length] = 0;
    m_entries.push_back(
        Entry{0, static_cast<uint32_t>(m_used), static_cast<uint32_t>(length), folder ? 1u : 0u});
    m_used += length + 1;
}

void FolderListing::addUtf8(const char* name, size_t length, bool folder) {
    // UTF-8 never takes fewer bytes than the units it decodes to (four bytes give two): the
    // name and its NUL fit in length + 1 units.
    WideChar* to = room(length + 1);
    // ASCII is widened in place; any other byte sends the name through the full decoder.
    unsigned high = 0;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        high |= c;
        to[i] = static_cast<WideChar>(c);
    }
    size_t units = length;
    if (high >= 0x80) {
        std::basic_string<WideChar> decoded;
        utf::decodeUtf8(name, length, decoded);
        units = decoded.size();
        std::copy(decoded.begin(), decoded.end(), to);
    }
    to[units] = 0;
    m_entries.push_back(
        Entry{0, static_cast<uint32_t>(m_used), static_cast<uint32_t>(units), folder ? 1u : 0u});
    m_used += units + 1;
}

namespace {

uint16_t fold(uint16_t c) {
    return (c >= 'A' && c <= 'Z') ? uint16_t(c + ('a' - 'A')) : c;
}

} // namespace

// Names of one folder often share their first units ("package1", "package2", ...). What all
// share decides nothing, folded or exact; each entry gets as a key the four units after it,
// folded, so that most comparisons are one of two numbers and the rest compare what follows.
void FolderListing::sort() {
    if (m_entries.size() < 2)
        return;
    const WideChar* names = m_names.data();
    const WideChar* first = names + m_entries[0].offset;
    size_t common = m_entries[0].length;
    for (const Entry& e : m_entries) {
        const WideChar* name = names + e.offset;
        size_t i = 0;
        const size_t n = e.length < common ? e.length : common;
        while (i < n && name[i] == first[i])
            ++i;
        common = i;
    }
    for (Entry& e : m_entries) {
        const WideChar* name = names + e.offset;
        uint64_t key = 0;
        for (size_t i = common; i < common + 4; ++i)
            key = (key << 16) | (i < e.length ? fold(static_cast<uint16_t>(name[i])) : 0);
        e.key = key;
    }
    std::sort(m_entries.begin(), m_entries.end(), [names, common](const Entry& a, const Entry& b) {
        if (a.key != b.key)
            return a.key < b.key;
        return nameLess(names + a.offset + common, a.length - common, names + b.offset + common,
                        b.length - common);
    });
}

// One pass: the first folded difference decides; failing one, the shorter name comes first;
// failing that, the first exact difference.
bool nameLess(const WideChar* x, size_t xLength, const WideChar* y, size_t yLength) {
    const size_t n = xLength < yLength ? xLength : yLength;
    size_t i = 0;
    // Names of one folder often share a prefix: it is passed four units at a time.
    while (i + 4 <= n && std::memcmp(x + i, y + i, 4 * sizeof(WideChar)) == 0)
        i += 4;
    int exact = 0;
    for (; i < n; ++i) {
        const uint16_t p = static_cast<uint16_t>(x[i]), q = static_cast<uint16_t>(y[i]);
        if (p == q)
            continue;
        const uint16_t fp = fold(p), fq = fold(q);
        if (fp != fq)
            return fp < fq;
        if (exact == 0)
            exact = p < q ? -1 : 1;
    }
    if (xLength != yLength)
        return xLength < yLength;
    return exact < 0;
}

void listSorted(const WideChar* folder, FolderListing& listing) {
    if (!listing.list(folder)) {
        // A folder that is not there holds nothing; one that is there but cannot be read must
        // not pass for an empty one (a walk would miss packages, a copy its files).
        const int error = lastErrno();
        if (error == ENOENT || error == ENOTDIR)
            return;
        throw Exception(CannotList, folder);
    }
    listing.sort();
}

bool listFolder(const WideChar* folder, std::vector<FolderEntry>& entries) {
    entries.clear();
    FolderListing listing;
    if (!listing.list(folder))
        return false;
    entries.reserve(listing.size());
    for (size_t i = 0; i < listing.size(); ++i) {
        FolderEntry entry;
        entry.name = BaseString(listing.name(i), listing.length(i));
        entry.isFolder = listing.isFolder(i);
        entries.push_back(std::move(entry));
    }
    return true;
}

} // namespace platform
} // namespace tessaly
