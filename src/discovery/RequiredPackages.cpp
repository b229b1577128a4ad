// Required packages: the flat, depth-first list of the packages a package needs.
#include "packaging/CPackage.h"

#include "host/Frame.h"
#include "model/CachedNames.h"
#include "model/Names.h"
#include "model/PackageId.h"
#include "model/RequireDepth.h"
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

// The ids already in the output of a walk, so that the duplicate test costs a hash lookup
// instead of a scan of the output. The set is an open-addressed table of (hash, position in the
// output) pairs in one block: a probe reads a slot or two and compares an id of the output only
// when the hashes agree, and listing an id allocates nothing (the strings may move when the
// array grows, their positions do not). It starts with what the array held before the walk (the
// base packages) and takes in every id the walk adds.
class ListedIds {
public:
    explicit ListedIds(const Output& output) : m_output(output) {
        resize(MinimumSlots);
        // An unconfined id already there must still be warned about when required, so only the
        // confined ones count as listed; every id the walk adds has passed that test.
        for (size_t i = 0; i < output.size(); ++i) {
            const BaseString& id = output[i];
            if (isConfinedPackageId(id.text()))
                take(i, hash(id.text(), id.length()));
        }
    }
    ListedIds(const ListedIds&) = delete;
    ListedIds& operator=(const ListedIds&) = delete;

    static uint32_t hash(const WideChar* text, size_t length) {
        // Four code units a step; the length tells "a" from "a" and a 0 apart.
        uint64_t h = 0x9E3779B97F4A7C15ull ^ length;
        size_t i = 0;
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

    bool contains(const WideChar* id, size_t length, uint32_t h) const {
        for (size_t i = h & m_mask;; i = (i + 1) & m_mask) {
            const Slot& slot = m_slots[i];
            if (slot.position == 0)
                return false;
            if (slot.hash == h) {
                const BaseString::Storage& listed = m_output[slot.position - 1].str();
                if (listed.size() == length &&
                    std::memcmp(listed.data(), id, length * sizeof(WideChar)) == 0)
                    return true;
            }
        }
    }

    // The id at this position of the output, whose hash is h, is now listed.
    void take(size_t index, uint32_t h) {
        if (index >= UINT32_MAX)
            throw Exception(TY_WIDE("Too many required packages"));
        if ((m_count + 1) * 2 > m_slots.size())
            resize(m_slots.size() * 2);
        place(Slot{h, static_cast<uint32_t>(index + 1)});
        ++m_count;
    }

private:
    struct Slot {
        uint32_t hash;
        uint32_t position; // 1 + the index in the output; 0 for a free slot
    };
    static const size_t MinimumSlots = 64;

    void place(const Slot& slot) {
        size_t i = slot.hash & m_mask;
        while (m_slots[i].position != 0)
            i = (i + 1) & m_mask;
        m_slots[i] = slot;
    }

    void resize(size_t slots) {
        std::vector<Slot> old(slots, Slot{0, 0});
        old.swap(m_slots);
        m_mask = slots - 1;
        for (const Slot& slot : old)
            if (slot.position != 0)
                place(slot);
    }

    const Output& m_output;
    std::vector<Slot> m_slots;
    size_t m_mask = 0;
    size_t m_count = 0;
};

} // namespace

// One walk of GetRequiredPackages: the package it started from and its output. Every walk that
// starts from outside (a warning sink's, another thread's) has one of its own.
struct CPackage::RequirementsWalk {
    RequirementsWalk(const BaseString& rootId, Output& packages)
        : rootId(rootId), rootConfined(isConfinedPackageId(rootId.text())), packages(packages),
          listed(packages) {}

    const BaseString& rootId;
    // An unconfined root required again is warned about, not passed over as listed.
    const bool rootConfined;
    Output& packages;
    ListedIds listed;
    BaseString key; // the settings cache's lookup key, reused for every package

    // The package a query is run for when the cache does not hold its require lines, and the
    // records of that query: made the first time a level needs them, then kept for the walk.
    struct Query {
        Array<NameValue_Tag> records;
        CPackage package;
    };
    // What one level of the walk works with, kept for the next package read at that depth: the
    // ids its package requires.
    struct Level {
        PackedNames required;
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

    bool isRoot(const WideChar* id, size_t length) const {
        return rootConfined && rootId.length() == length &&
               std::memcmp(rootId.text(), id, length * sizeof(WideChar)) == 0;
    }

    // Reads the ids package requires into names, by its query.
    static void query(const CPackage& package, Array<NameValue_Tag>& records, PackedNames& names) {
        records.clear();
        package.GetKeywordSettings(KeywordRequire, records, false);
        for (const NameValue_Tag& record : records)
            names.add(record.name.text(), record.name.length());
    }

    // Appends what the package requires, and what those require, below depth. The package is
    // either the one the walk started from, or (package null) the id at position index of the
    // output, whose require lines are read from the cache as names only when it holds them.
    void append(const CPackage* package, size_t index, uint32_t depth);
};

void CPackage::RequirementsWalk::append(const CPackage* package, size_t index, uint32_t depth) {
    frame(ClassName, TY_WIDE("AppendRequiredPackagesInternal"), [&] {
        if (depth >= RequireDepthLimit)
            return;
        Level& level = this->level(depth);
        PackedNames& required = level.required;
        required.clear();
        if (package) {
            if (!level.query)
                level.query.reset(new Query);
            query(*package, level.query->records, required);
        } else if (!getCachedNames(packages[index].text(), KeywordRequire, key, required)) {
            if (!level.query)
                level.query.reset(new Query);
            Query& q = *level.query;
            q.package.SetPackageId(packages[index].c_str());
            query(q.package, q.records, required);
        }
        for (size_t i = 0; i < required.size(); ++i) {
            const WideChar* candidate = required.text(i);
            const size_t length = required.length(i);
            const uint32_t h = ListedIds::hash(candidate, length);
            // Only confined ids are ever listed, so an id found listed needs no confinement test:
            // each distinct id is tested once, when it is first met.
            if (isRoot(candidate, length) || listed.contains(candidate, length, h))
                continue;
            if (!isConfinedPackageId(candidate)) {
                // The output may have grown since the package's own id was read: it is looked
                // up again.
                Exception::warn(names::UnconfinedRequirement,
                                package ? package->m_packageId.text() : packages[index].text(),
                                candidate);
                continue;
            }
            const size_t added = packages.size();
            packages.add(candidate, length);
            listed.take(added, h);
            append(nullptr, added, depth + 1);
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
        walk.append(this, 0, 0);
    });
}

void CPackage::AppendRequiredPackagesInternal(const BaseString& rootId, Array<BaseString>& packages,
                                              uint32_t depth) const {
    Output output(packages, packages.getSize());
    RequirementsWalk walk(rootId, output);
    walk.append(this, 0, depth);
}

} // namespace tessaly
