// The require lines the settings cache holds, as a graph: a node per package id a walk of
// required packages has met, its edges (once a walk has taken them from the package's cached
// require entry) the nodes of the ids it requires, in the order of its require lines. A walk
// follows node numbers instead of building a key, hashing it and copying names out of the entry
// for every package. Guarded by the cache's lock; the edges are taken from an entry under the
// same hold of the lock as its lookup, and storing a require entry takes them back, so that
// they never answer for an entry that has been replaced. Nodes are never removed; edges taken
// again get a new range (the old one stays).
#pragma once

#include "model/SettingsTable.h"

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
    // The node's edges become the nodes of names, the names of its package's require entry. On
    // a failure the node is left without edges, so that a walk asks the cache itself.
    void setEdges(uint32_t node, const PackedNames& names);
    // A require entry is stored for the package id (its text up to the first 0): the edges of
    // its node, if any, no longer answer for it.
    void forget(const WideChar* id, size_t length);

    size_t nodeCount() const { return m_nodes.size(); }
    // Whether the node has the edges of its package's require entry.
    bool stored(uint32_t node) const { return m_nodes[node].stored; }
    // Whether the node's id has no 0 before its end: the cache keys a package by its id up to
    // the first 0, so only such a node can take the edges of an entry.
    bool whole(uint32_t node) const;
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
    uint32_t find(const WideChar* id, size_t length, uint32_t h) const;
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
