// Required packages: the flat, depth-first list of the packages a package needs.
#include "packaging/CPackage.h"

#include "host/Frame.h"
#include "model/CachedNames.h"
#include "model/Names.h"
#include "model/PackageId.h"
#include "model/ProcessState.h"
#include "model/RequireDepth.h"
#include "model/RequireGraph.h"
#include "tessaly/util.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace tessaly {

namespace {

const WideChar* const ClassName = names::PackageClass;
const WideChar* const CorePackage = TY_WIDE("orvane/core");
const WideChar* const GenericPackage = TY_WIDE("orvane/generic");

// The output of a walk: the ids listed so far are the first size() strings of the caller's array.
// The strings after them are what the array held before the walk; each id listed is written over
// the next of them, so that a caller who asks again with the same array reuses their storage
// instead of freeing a string for every id and allocating it again. Whatever way the walk ends,
// the array then holds the listed ids only.
class Output {
public:
    // The first kept strings of the array stay as they are; the walk lists after them.
    Output(Array<BaseString>& array, size_t kept) : m_array(array), m_size(kept) {}
    ~Output() { m_array.setSize(m_size); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    size_t size() const { return m_size; }
    const BaseString& operator[](size_t index) const { return m_array[index]; }

    void add(const WideChar* text, size_t length) {
        if (m_size < m_array.getSize()) {
            BaseString& spare = m_array[m_size];
            spare.clear(); // keeps its storage
            spare.append(text, length);
        } else {
            m_array.add(BaseString(text, length));
        }
        ++m_size;
    }

private:
    Array<BaseString>& m_array;
    size_t m_size;
};

// The marks of one walk, taken from the graph of require lines and given back when it ends.
class WalkMarks {
public:
    WalkMarks() {
        ProcessState& state = processState();
        Guard hold(state.settingsLock);
        m_marks = state.requireGraph.takeMarks();
    }
    ~WalkMarks() {
        ProcessState& state = processState();
        Guard hold(state.settingsLock);
        state.requireGraph.giveMarks(m_marks);
    }
    WalkMarks(const WalkMarks&) = delete;
    WalkMarks& operator=(const WalkMarks&) = delete;
    RequireGraph::Marks& operator*() const { return *m_marks; }

private:
    RequireGraph::Marks* m_marks;
};

} // namespace

// One walk of GetRequiredPackages: the package it started from and its output. Every walk that
// starts from outside (a warning sink's, another thread's) has one of its own. The walk follows
// the graph of the require entries the settings cache holds (the nodes of ids, under the cache's
// lock, which is never held while a file is read or a warning is given): a package whose edges
// the graph has costs no key, hash or copy of names; one whose entry the cache holds gives the
// graph its edges; one whose entry it does not hold is asked by its query, which stores it.
struct CPackage::RequirementsWalk {
    RequirementsWalk(const BaseString& rootId, Output& packages)
        : rootId(rootId), rootConfined(isConfinedPackageId(rootId.text())), packages(packages),
          state(processState()), graph(state.requireGraph), listed(*marks) {
        Guard hold(state.settingsLock);
        if (rootConfined)
            rootNode = graph.intern(rootId.text(), rootId.length());
        // An unconfined id already there must still be warned about when required, so only the
        // confined ones count as listed; every id the walk adds has passed that test.
        for (size_t i = 0; i < packages.size(); ++i) {
            const BaseString& id = packages[i];
            if (isConfinedPackageId(id.text()))
                listed.add(graph.intern(id.text(), id.length()), graph.nodeCount());
        }
    }

    const BaseString& rootId;
    // An unconfined root required again is warned about, not passed over as listed.
    const bool rootConfined;
    Output& packages;
    ProcessState& state;
    RequireGraph& graph;
    WalkMarks marks;
    RequireGraph::Marks& listed;
    uint32_t rootNode = RequireGraph::None;
    BaseString key; // the settings cache's lookup key, reused for every package

    // The package a query is run for when the cache does not hold its require lines, and the
    // records of that query: made the first time a level needs them, then kept for the walk.
    struct Query {
        Array<NameValue_Tag> records;
        CPackage package;
    };
    struct Required {
        uint32_t node;
        bool confined;
    };
    // What one level of the walk works with, kept for the next package read at that depth: the
    // nodes its package requires.
    struct Level {
        std::vector<Required> required;
        PackedNames names;
        std::unique_ptr<Query> query;
    };
    std::vector<std::unique_ptr<Level>> levels;

    Level& level(uint32_t depth) {
        if (levels.size() <= depth)
            levels.resize(depth + 1);
        std::unique_ptr<Level>& slot = levels[depth];
        if (!slot)
            slot.reset(new Level);
        return *slot;
    }

    // Appends what the package requires, and what those require, below depth. The package is
    // either the one the walk started from, or (package null) the id at position index of the
    // output, whose node is node.
    void append(const CPackage* package, size_t index, uint32_t node, uint32_t depth);
};

void CPackage::RequirementsWalk::append(const CPackage* package, size_t index, uint32_t node,
                                        uint32_t depth) {
    frame(ClassName, TY_WIDE("AppendRequiredPackagesInternal"), [&] {
        if (depth >= RequireDepthLimit)
            return;
        Level& level = this->level(depth);
        std::vector<Required>& required = level.required;
        required.clear();
        bool known = false;
        if (!package) {
            Guard hold(state.settingsLock);
            // A table that is gone is the query's to report.
            if (state.settingsTable.bucketCount() != 0 && graph.stored(node)) {
                const uint32_t* edges = graph.edges(node);
                for (uint32_t i = 0, n = graph.edgeCount(node); i < n; ++i)
                    required.push_back(Required{edges[i], graph.confined(edges[i])});
                known = true;
            }
        }
        if (!known && !package) {
            // The first walk since the entry was stored: the graph takes its edges from it.
            PackedNames& names = level.names;
            names.clear();
            if (getCachedRequireEdges(packages[index].text(), node, key, names)) {
                Guard hold(state.settingsLock);
                for (size_t i = 0; i < names.size(); ++i) {
                    const uint32_t n = graph.intern(names.text(i), names.length(i));
                    required.push_back(Required{n, graph.confined(n)});
                }
                known = true;
            }
        }
        if (!known) {
            if (!level.query)
                level.query.reset(new Query);
            Query& q = *level.query;
            const CPackage* asked = package;
            if (!asked) {
                q.package.SetPackageId(packages[index].c_str());
                asked = &q.package;
            }
            q.records.clear();
            asked->GetKeywordSettings(KeywordRequire, q.records, false);
            Guard hold(state.settingsLock);
            for (const NameValue_Tag& record : q.records) {
                const uint32_t n = graph.intern(record.name.text(), record.name.length());
                required.push_back(Required{n, graph.confined(n)});
            }
        }
        for (size_t i = 0; i < required.size(); ++i) {
            const uint32_t candidate = required[i].node;
            // Only confined ids are ever listed, so an id found listed needs no confinement test:
            // each distinct id is tested once, when it is first met.
            if (candidate == rootNode || listed.has(candidate))
                continue;
            if (!required[i].confined) {
                BaseString text;
                {
                    Guard hold(state.settingsLock);
                    text = BaseString(graph.text(candidate), graph.length(candidate));
                }
                // The output may have grown since the package's own id was read: it is looked
                // up again.
                Exception::warn(names::UnconfinedRequirement,
                                package ? package->m_packageId.text() : packages[index].text(),
                                text.text());
                continue;
            }
            const size_t added = packages.size();
            {
                Guard hold(state.settingsLock);
                packages.add(graph.text(candidate), graph.length(candidate));
                listed.add(candidate, graph.nodeCount());
            }
            append(nullptr, added, candidate, depth + 1);
        }
    });
}

void CPackage::GetRequiredPackages(Array<BaseString>& packages, bool includeBasePackages) const {
    frame(ClassName, TY_WIDE("GetRequiredPackages"), [&] {
        Output output(packages, 0);
        if (includeBasePackages) {
            const bool isCore = m_packageId == CorePackage;
            if (!isCore)
                output.add(CorePackage, util::length(CorePackage));
            if (!isCore && m_packageId != GenericPackage)
                output.add(GenericPackage, util::length(GenericPackage));
        }
        RequirementsWalk walk(m_packageId, output);
        walk.append(this, 0, RequireGraph::None, 0);
    });
}

void CPackage::AppendRequiredPackagesInternal(const BaseString& rootId, Array<BaseString>& packages,
                                              uint32_t depth) const {
    Output output(packages, packages.getSize());
    RequirementsWalk walk(rootId, output);
    walk.append(this, 0, RequireGraph::None, depth);
}

} // namespace tessaly
