#include "model/SettingsTable.h"

#include "tessaly/Exception.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tessaly {

// An entry and its key and records live in one allocation: the key's code units, then the length
// and code units of each record's name, then of each record's value and options. The key and the
// names come first and together, so that a lookup which needs only the names (a walk of required
// packages) reads the fewest lines of the entry.
struct SettingsTable::Entry {
    Entry* next;
    uint32_t hash;
    uint32_t keyLength;
    uint32_t recordCount;
    uint32_t valuesStart; // where the values and options start in data
    WideChar data[1];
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
    : m_buckets(buckets, nullptr), m_count(0), m_threshold(thresholdFor(buckets)),
      m_spare(nullptr) {}

SettingsTable::~SettingsTable() {
    destroy();
}

uint32_t SettingsTable::hash(const BaseString& key) {
    uint32_t h = 0;
    const WideChar* s = key.text();
    for (size_t i = 0, n = key.length(); i < n; ++i)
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

SettingsTable::Entry* SettingsTable::find(const BaseString& key, uint32_t h) const {
    if (m_buckets.empty())
        throw Exception(MsgFind);
    size_t keyLength = key.length();
    for (Entry* e = m_buckets[h % m_buckets.size()]; e; e = e->next)
        if (e->hash == h && e->keyLength == keyLength &&
            std::memcmp(e->data, key.text(), keyLength * sizeof(WideChar)) == 0)
            return e;
    return nullptr;
}

bool SettingsTable::exists(const BaseString& key, uint32_t h) const {
    return find(key, h) != nullptr;
}

bool SettingsTable::get(const BaseString& key, uint32_t h, Array<Record>& out) const {
    Entry* e = find(key, h);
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
    Entry* e = find(key, h);
    if (!e)
        return false;
    const WideChar* p = e->data + e->keyLength;
    for (uint32_t i = 0; i < e->recordCount; ++i) {
        names.add(p + 2, fieldLength(p));
        p = skipField(p);
    }
    return true;
}

SettingsTable::Entry* SettingsTable::makeEntry(const BaseString& key, uint32_t h,
                                               const Record* records, size_t count) {
    const Record* const end = records + count;
    size_t units = key.length();
    for (const Record* r = records; r != end; ++r)
        units += fieldUnits(r->name) + fieldUnits(r->value) + fieldUnits(r->options);
    size_t bytes = offsetof(Entry, data) + (units + 1) * sizeof(WideChar);
    Entry* e = static_cast<Entry*>(std::malloc(bytes));
    if (!e)
        throw MemoryException(bytes, 1);
    e->next = nullptr;
    e->hash = h;
    e->keyLength = static_cast<uint32_t>(key.length());
    e->recordCount = static_cast<uint32_t>(count);
    std::memcpy(e->data, key.text(), key.length() * sizeof(WideChar));
    WideChar* p = e->data + key.length();
    for (const Record* r = records; r != end; ++r)
        p = putField(p, r->name);
    e->valuesStart = static_cast<uint32_t>(p - e->data);
    for (const Record* r = records; r != end; ++r) {
        p = putField(p, r->value);
        p = putField(p, r->options);
    }
    return e;
}

void SettingsTable::put(const BaseString& key, uint32_t h, const Array<Record>& records) {
    put(key, h, records.isEmpty() ? nullptr : &records[0], records.getSize());
}

void SettingsTable::put(const BaseString& key, uint32_t h, const Record* records, size_t count) {
    if (m_buckets.empty())
        throw Exception(MsgPut);
    Entry** link = &m_buckets[h % m_buckets.size()];
    for (; *link; link = &(*link)->next) {
        Entry* old = *link;
        if (old->hash == h && old->keyLength == key.length() &&
            std::memcmp(old->data, key.text(), key.length() * sizeof(WideChar)) == 0) {
            Entry* fresh = makeEntry(key, h, records, count);
            fresh->next = old->next;
            *link = fresh;
            std::free(old);
            return;
        }
    }
    insert(key, h, records, count);
}

void SettingsTable::insert(const BaseString& key, uint32_t h, const Record* records, size_t count) {
    if (m_buckets.empty())
        throw Exception(MsgPut);
    if (m_count >= m_threshold)
        grow(nextPrime(m_buckets.size() * 2));
    size_t index = h % m_buckets.size();
    Entry* e = m_spare ? takeSpare() : nullptr;
    if (e)
        std::free(e); // entries are sized to their records, so a spare is not reused as is
    e = makeEntry(key, h, records, count);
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
    for (Entry*& head : m_buckets) {
        while (head) {
            Entry* next = head->next;
            head->next = m_spare;
            m_spare = head;
            head = next;
        }
    }
    while (m_spare)
        std::free(takeSpare());
    m_buckets.clear();
    m_buckets.shrink_to_fit();
    m_count = 0;
    m_threshold = 0;
}

} // namespace tessaly
