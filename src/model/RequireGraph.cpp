/*
 * Gives each package id a node number and finds it again through a hash table with open
 * addressing. The ids' text, the nodes and the edge ranges lie in shared arrays that grow at the
 * end, so callers keep node numbers and offsets, not pointers, across calls that add. intern makes
 * nodes, setEdges interns an entry's names and publishes them as one range, and forget only clears
 * the stored flag. Walks borrow Marks from a pool of spares.
 */
#include "model/RequireGraph.h"

#include "model/PackageId.h"
#include "tessaly/Exception.h"

#include <algorithm>
#include <cstring>

namespace tessaly {

namespace {
const size_t MinimumSlots = 64;
} // namespace

RequireGraph::RequireGraph() : m_mask(0) {
    resize(MinimumSlots);
}

RequireGraph::~RequireGraph() {
    for (Marks* marks : m_spareMarks)
        delete marks;
}

// Must run before has or add: stamp 0 means never listed, so m_now may not be 0 during a walk.
void RequireGraph::Marks::begin() {
    if (++m_now == 0) { // after 2^32 walks: the stamps start again
        std::fill(m_stamps.begin(), m_stamps.end(), 0u);
        m_now = 1;
    }
}

void RequireGraph::Marks::add(uint32_t node, size_t nodes) {
    // Grows to the graph's whole node count at once, so a walk seldom resizes again; new stamps
    // are 0 and match no walk.
    if (node >= m_stamps.size())
        m_stamps.resize(std::max<size_t>(node + 1, nodes), 0u);
    m_stamps[node] = m_now;
}

RequireGraph::Marks* RequireGraph::takeMarks() {
    Marks* marks;
    if (m_spareMarks.empty()) {
        marks = new Marks;
    } else {
        marks = m_spareMarks.back();
        m_spareMarks.pop_back();
    }
    marks->begin();
    return marks;
}

// Takes ownership back. When the pool cannot grow, the marks are deleted and the walk's end does
// not fail.
void RequireGraph::giveMarks(Marks* marks) {
    try {
        m_spareMarks.push_back(marks);
    } catch (...) {
        delete marks;
    }
}

uint32_t RequireGraph::hash(const WideChar* text, size_t length) {
    // Four code units a step; the length tells "a" from "a" and a 0 apart.
    uint64_t h = 0x9E3779B97F4A7C15ull ^ length;
    size_t i = 0;
    // A length of 6 takes one 8-byte word here and leaves two units to the loop below.
    for (; i + 4 <= length; i += 4) {
        uint64_t word;
        std::memcpy(&word, text + i, sizeof word);
        h = (h ^ word) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    for (; i < length; ++i)
        h = (h ^ static_cast<uint16_t>(text[i])) * 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 29;
    return static_cast<uint32_t>(h);
}

uint32_t RequireGraph::find(const WideChar* id, size_t length) const {
    return find(id, length, hash(id, length));
}

uint32_t RequireGraph::find(const WideChar* id, size_t length, uint32_t h) const {
    // Linear probing ends at a free slot, which exists because intern keeps at least half of them
    // free.
    for (size_t i = h & m_mask;; i = (i + 1) & m_mask) {
        const uint32_t slot = m_slots[i];
        if (slot == 0)
            return None;
        const Node& node = m_nodes[slot - 1];
        if (node.hash == h && node.length == length &&
            std::memcmp(m_text.data() + node.textAt, id, length * sizeof(WideChar)) == 0)
            return slot - 1;
    }
}

uint32_t RequireGraph::intern(const WideChar* id, size_t length) {
    const uint32_t h = hash(id, length);
    const uint32_t found = find(id, length, h);
    if (found != None)
        return found;
    if (m_nodes.size() >= UINT32_MAX - 1 || m_text.size() + length + 1 >= UINT32_MAX)
        throw Exception(TY_WIDE("Too many required packages"));
    // With 64 slots the 33rd node gives 66 > 64 and doubles the table first.
    if ((m_nodes.size() + 1) * 2 > m_slots.size())
        resize(m_slots.size() * 2);
    Node node;
    node.textAt = static_cast<uint32_t>(m_text.size());
    node.length = static_cast<uint32_t>(length);
    node.hash = h;
    // Reserved up front, so the two appends below cannot fail halfway.
    m_text.reserve(m_text.size() + length + 1);
    m_text.insert(m_text.end(), id, id + length);
    m_text.push_back(0);
    try {
        m_nodes.push_back(node);
    } catch (...) {
        m_text.resize(node.textAt);
        throw;
    }
    const uint32_t number = static_cast<uint32_t>(m_nodes.size() - 1);
    place(number);
    return number;
}

void RequireGraph::setEdges(uint32_t node, const PackedNames& names) {
    m_nodes[node].stored = false; // until its new edges are whole
    const size_t at = m_edges.size();
    if (at + names.size() >= UINT32_MAX)
        throw Exception(TY_WIDE("Too many required packages"));
    try {
        // intern may move m_nodes, so the reference to the node is taken only after this loop.
        // After a failure the new edges are cut off, but ids already interned stay as nodes
        // without edges.
        for (size_t i = 0; i < names.size(); ++i)
            m_edges.push_back(intern(names.text(i), names.length(i)));
    } catch (...) {
        m_edges.resize(at);
        throw;
    }
    Node& n = m_nodes[node];
    n.edgeAt = static_cast<uint32_t>(at);
    n.edgeCount = static_cast<uint32_t>(names.size());
    n.stored = true;
}

void RequireGraph::forget(const WideChar* id, size_t length) {
    const uint32_t node = find(id, length);
    if (node != None)
        m_nodes[node].stored = false;
}

bool RequireGraph::whole(uint32_t node) const {
    const Node& n = m_nodes[node];
    const WideChar* text = m_text.data() + n.textAt;
    return std::find(text, text + n.length, WideChar(0)) == text + n.length;
}

bool RequireGraph::confined(uint32_t node) {
    Node& n = m_nodes[node];
    // The check reads up to the first 0, so an id with a 0 inside is judged by its front part.
    if (n.confined < 0)
        n.confined = isConfinedPackageId(m_text.data() + n.textAt) ? 1 : 0;
    return n.confined == 1;
}

void RequireGraph::place(uint32_t node) {
    size_t i = m_nodes[node].hash & m_mask;
    while (m_slots[i] != 0)
        i = (i + 1) & m_mask;
    m_slots[i] = node + 1;
}

// slots must be a power of two, as the mask replaces a modulo; the nodes' kept hashes spare
// hashing the text again.
void RequireGraph::resize(size_t slots) {
    m_slots.assign(slots, 0);
    m_mask = slots - 1;
    for (uint32_t n = 0; n < m_nodes.size(); ++n)
        place(n);
}

} // namespace tessaly
