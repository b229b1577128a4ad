#include "model/SettingsTable.h"

#include "tessaly/Exception.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace tessaly {

// An entry and its key and records live in one piece of memory: the key's code units, then the
// length and code units of each record's name, then of each record's value and options. The key
// and the names come first and together, so that a lookup which needs only the names (a walk of
// required packages) reads the fewest lines of the entry.
struct SettingsTable::Entry {
    Entry* next;
    uint32_t hash;
    uint32_t keyLength;
    uint32_t recordCount;
    uint32_t valuesStart; // where the values and options start in data
    uint32_t capacity;    // code units data has room for
    WideChar data[1];
};

// Entries are carved one after another out of large blocks that live as long as the table: an
// entry is never freed on its own, so storing one costs no allocation of its own. A replacement
// that does not fit where its entry was leaves that room to a later insert (the spare list).
struct SettingsTable::Block {
    Block* next;
    size_t used;     // bytes given out, from the end of the header on
    size_t capacity; // bytes after the header
};

namespace {

const WideChar* const MsgFind = TY_WIDE("Tried to find in a hash map with 0 buckets");
const WideChar* const MsgPut = TY_WIDE("Tried to put into a hash map with 0 buckets");
const WideChar* const MsgResize = TY_WIDE("Cannot resize a hash map to 0");
const WideChar* const MsgStack = TY_WIDE("Stack is empty");

size_t fieldUnits(const BaseString& s) {
    return 2 + s.length();
}

WideChar* putField(WideChar* out, const BaseString& s) {
    uint32_t n = static_cast<uint32_t>(s.length());
    out[0] = static_cast<WideChar>(n & 0xFFFF);
    out[1] = static_cast<WideChar>(n >> 16);
    std::memcpy(out + 2, s.text(), n * sizeof(WideChar));
    return out + 2 + n;
}

uint32_t fieldLength(const WideChar* in) {
    return static_cast<uint32_t>(static_cast<uint16_t>(in[0])) |
           (static_cast<uint32_t>(static_cast<uint16_t>(in[1])) << 16);
}

const WideChar* skipField(const WideChar* in) {
    return in + 2 + fieldLength(in);
}

const WideChar* getField(const WideChar* in, BaseString& s) {
    uint32_t n = fieldLength(in);
    s.assign(in + 2, n); // over what the field held, in its storage
    return in + 2 + n;
}

const size_t BlockBytes = 64 * 1024;

size_t thresholdFor(size_t buckets) {
    return static_cast<size_t>(static_cast<double>(buckets) * 0.75);
}

} // namespace

void PackedNames::add(const WideChar* text, size_t length) {
    m_units.insert(m_units.end(), text, text + length);
    m_units.push_back(0);
    m_ends.push_back(m_units.size() - 1);
}

SettingsTable::SettingsTable(size_t buckets)
    : m_buckets(buckets, nullptr), m_count(0), m_threshold(thresholdFor(buckets)), m_spare(nullptr),
      m_blocks(nullptr) {}

SettingsTable::~SettingsTable() {
    destroy();
}

uint32_t SettingsTable::hash(const WideChar* s, size_t n) {
    uint32_t h = 0;
    for (size_t i = 0; i < n; ++i)
        h = h * 31u + (static_cast<uint32_t>(static_cast<uint16_t>(s[i])) & 0xFFu);
    return h;
}

bool SettingsTable::isPrime(size_t n) {
    if (n == 1 || n == 2 || n == 3)
        return true;
    if (n == 0 || n % 2 == 0)
        return false;
    size_t limit = static_cast<size_t>(std::sqrt(static_cast<double>(n)) + 1.0);
    for (size_t d = 3; d < limit; d += 2)
        if (n % d == 0)
            return false;
    return true;
}

size_t SettingsTable::nextPrime(size_t n) {
    if (n == 1)
        return 2;
    size_t candidate = n % 2 == 0 ? n + 1 : n + 2;
    while (!isPrime(candidate))
        candidate += 2;
    return candidate;
}

SettingsTable::Entry* SettingsTable::find(const WideChar* key, size_t keyLength, uint32_t h) const {
    if (m_buckets.empty())
        throw Exception(MsgFind);
    for (Entry* e = m_buckets[h % m_buckets.size()]; e; e = e->next)
        if (e->hash == h && e->keyLength == keyLength &&
            std::memcmp(e->data, key, keyLength * sizeof(WideChar)) == 0)
            return e;
    return nullptr;
}

bool SettingsTable::exists(const WideChar* key, size_t length, uint32_t h) const {
    return find(key, length, h) != nullptr;
}

bool SettingsTable::get(const WideChar* key, size_t length, uint32_t h, Array<Record>& out) const {
    Entry* e = find(key, length, h);
    if (!e) {
        out.clear();
        return false;
    }
    // Written over the records out holds: their storage serves again.
    out.setSize(e->recordCount);
    const WideChar* name = e->data + e->keyLength;
    const WideChar* p = e->data + e->valuesStart;
    for (Record& r : out) {
        name = getField(name, r.name);
        p = getField(p, r.value);
        p = getField(p, r.options);
    }
    return true;
}

bool SettingsTable::getNames(const BaseString& key, uint32_t h, PackedNames& names) const {
    Entry* e = find(key.text(), key.length(), h);
    if (!e)
        return false;
    const WideChar* p = e->data + e->keyLength;
    for (uint32_t i = 0; i < e->recordCount; ++i) {
        names.add(p + 2, fieldLength(p));
        p = skipField(p);
    }
    return true;
}

size_t SettingsTable::entryUnits(size_t keyLength, const Record* records, size_t count) {
    size_t units = keyLength;
    for (const Record *r = records, *end = records + count; r != end; ++r)
        units += fieldUnits(r->name) + fieldUnits(r->value) + fieldUnits(r->options);
    return units;
}

void SettingsTable::fillEntry(Entry* e, const WideChar* key, size_t length, uint32_t h,
                              const Record* records, size_t count) {
    const Record* const end = records + count;
    e->hash = h;
    e->keyLength = static_cast<uint32_t>(length);
    e->recordCount = static_cast<uint32_t>(count);
    std::memcpy(e->data, key, length * sizeof(WideChar));
    WideChar* p = e->data + length;
    for (const Record* r = records; r != end; ++r)
        p = putField(p, r->name);
    e->valuesStart = static_cast<uint32_t>(p - e->data);
    for (const Record* r = records; r != end; ++r) {
        p = putField(p, r->value);
        p = putField(p, r->options);
    }
}

// Room for an entry of units code units, from the newest block, or from a new one; an entry too
// large to share a block gets one of its own behind the newest, which stays in use.
SettingsTable::Entry* SettingsTable::carve(size_t units) {
    const size_t align = alignof(Entry);
    const size_t bytes =
        (offsetof(Entry, data) + (units + 1) * sizeof(WideChar) + align - 1) & ~(align - 1);
    Block* b = m_blocks;
    if (!b || b->capacity - b->used < bytes) {
        const bool alone = bytes > BlockBytes / 4;
        const size_t capacity = alone ? bytes : BlockBytes - sizeof(Block);
        const size_t total = sizeof(Block) + capacity;
        Block* fresh = static_cast<Block*>(std::malloc(total));
        if (!fresh)
            throw MemoryException(total, 1);
        fresh->used = 0;
        fresh->capacity = capacity;
        if (alone && b) {
            fresh->next = b->next;
            b->next = fresh;
        } else {
            fresh->next = b;
            m_blocks = fresh;
        }
        b = fresh;
    }
    static_assert(sizeof(Block) % alignof(Entry) == 0, "entries follow the header aligned");
    Entry* e = reinterpret_cast<Entry*>(reinterpret_cast<char*>(b + 1) + b->used);
    b->used += bytes;
    e->next = nullptr;
    e->capacity = static_cast<uint32_t>((bytes - offsetof(Entry, data)) / sizeof(WideChar));
    return e;
}

void SettingsTable::put(const WideChar* key, size_t length, uint32_t h, const Record* records,
                        size_t count) {
    if (m_buckets.empty())
        throw Exception(MsgPut);
    Entry** link = &m_buckets[h % m_buckets.size()];
    for (; *link; link = &(*link)->next) {
        Entry* old = *link;
        if (old->hash == h && old->keyLength == length &&
            std::memcmp(old->data, key, length * sizeof(WideChar)) == 0) {
            const size_t units = entryUnits(length, records, count);
            if (units <= old->capacity) { // written over where it was; the lock keeps readers out
                fillEntry(old, key, length, h, records, count);
                return;
            }
            Entry* fresh = carve(units);
            fillEntry(fresh, key, length, h, records, count);
            fresh->next = old->next;
            *link = fresh;
            old->next = m_spare;
            m_spare = old;
            return;
        }
    }
    insert(key, length, h, records, count);
}

void SettingsTable::insert(const WideChar* key, size_t length, uint32_t h, const Record* records,
                           size_t count) {
    if (m_buckets.empty())
        throw Exception(MsgPut);
    if (m_count >= m_threshold)
        grow(nextPrime(m_buckets.size() * 2));
    size_t index = h % m_buckets.size();
    const size_t units = entryUnits(length, records, count);
    Entry* e = m_spare && m_spare->capacity >= units ? takeSpare() : carve(units);
    fillEntry(e, key, length, h, records, count);
    e->next = m_buckets[index];
    m_buckets[index] = e;
    ++m_count;
}

void SettingsTable::grow(size_t n) {
    if (n == 0)
        throw Exception(MsgResize);
    if (n <= m_buckets.size())
        return;
    std::vector<Entry*> fresh(n, nullptr);
    for (Entry* head : m_buckets) {
        while (head) {
            Entry* next = head->next;
            size_t index = head->hash % n;
            head->next = fresh[index];
            fresh[index] = head;
            head = next;
        }
    }
    m_threshold = thresholdFor(n);
    m_buckets.swap(fresh);
}

SettingsTable::Entry* SettingsTable::takeSpare() {
    if (!m_spare)
        throw Exception(MsgStack);
    Entry* e = m_spare;
    m_spare = e->next;
    return e;
}

void SettingsTable::destroy() {
    // The entries go with the blocks they live in.
    while (m_blocks) {
        Block* next = m_blocks->next;
        std::free(m_blocks);
        m_blocks = next;
    }
    m_spare = nullptr;
    m_buckets.clear();
    m_buckets.shrink_to_fit();
    m_count = 0;
    m_threshold = 0;
}

} // namespace tessaly
