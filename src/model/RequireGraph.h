// The require lines the settings cache holds, as a graph: a node per package id that has a
// cached require entry or is named by one, its edges the nodes of the ids it requires, in the
// order of its require lines. A walk of required packages follows node numbers instead of
// building a key, hashing it and copying names out of the entry for every package. Filled where
// a require entry is stored and guarded by the same lock; nodes are never removed, and a stored
// entry that is replaced gets a new range of edges (the old one stays, so that positions a walk
// holds stay valid).
#pragma once

#include "packaging/CPackage.h"

#include <cstdint>
#include <vector>

namespace tessaly {

class RequireGraph {
public:
    static const uint32_t None = UINT32_MAX;

    RequireGraph();
    ~RequireGraph();
    RequireGraph(const RequireGraph&) = delete;
    RequireGraph& operator=(const RequireGraph&) = delete;

    // Which nodes one walk has listed: a stamp per node against the walk's generation, so that
    // a walk clears nothing. Walks take them from the graph and give them back (under its lock);
    // every walk, a nested or another thread's one too, has its own.
    class Marks {
    public:
        bool has(uint32_t node) const { return node < m_stamps.size() && m_stamps[node] == m_now; }
        void add(uint32_t node, size_t nodes);
        void begin();

    private:
        std::vector<uint32_t> m_stamps;
        uint32_t m_now = 0;
    };
    Marks* takeMarks(); // begun
    void giveMarks(Marks* marks);

    // The hash of an id as the graph's index takes it (the whole length, 0 units included).
    static uint32_t hash(const WideChar* id, size_t length);

    // The node of the id, or None.
    uint32_t find(const WideChar* id, size_t length) const;
    // The node of the id, made when there is none.
    uint32_t intern(const WideChar* id, size_t length);
    // The require records of the package id (its text up to the first 0) are stored in the
    // cache: its edges become the nodes of their names. On a failure the node is left unstored,
    // so that a walk asks the cache itself.
    void store(const WideChar* id, size_t length, const CPackage::NameValue_Tag* records,
               size_t count);

    size_t nodeCount() const { return m_nodes.size(); }
    // Whether the cache holds the require entry of the node's package. An id with a 0 before its
    // end is never stored: the cache keys a package by its id up to the first 0.
    bool stored(uint32_t node) const { return m_nodes[node].stored; }
    // The edges of a stored node: edgeCount(node) node numbers from edges(node) on.
    const uint32_t* edges(uint32_t node) const { return m_edges.data() + m_nodes[node].edgeAt; }
    uint32_t edgeCount(uint32_t node) const { return m_nodes[node].edgeCount; }
    const WideChar* text(uint32_t node) const { return m_text.data() + m_nodes[node].textAt; }
    uint32_t length(uint32_t node) const { return m_nodes[node].length; }
    // isConfinedPackageId of the node's id, decided once.
    bool confined(uint32_t node);

private:
    struct Node {
        uint32_t textAt, length, hash;
        uint32_t edgeAt = 0, edgeCount = 0;
        bool stored = false;
        int8_t confined = -1; // not yet decided
    };
    void place(uint32_t node);
    void resize(size_t slots);

    std::vector<WideChar> m_text; // each id and a 0
    std::vector<Node> m_nodes;
    std::vector<uint32_t> m_edges;
    std::vector<uint32_t> m_slots; // 1 + node number, 0 for a free slot
    size_t m_mask;
    std::vector<Marks*> m_spareMarks;
};

} // namespace tessaly
