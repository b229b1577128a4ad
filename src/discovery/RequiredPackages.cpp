// Required packages: the flat, depth-first list of the packages a package needs.
#include "packaging/CPackage.h"

#include "host/Frame.h"
#include "model/Names.h"
#include "model/PackageId.h"
#include "model/RequireDepth.h"

#include <functional>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tessaly {

namespace {

const WideChar* const ClassName = names::PackageClass;
const WideChar* const CorePackage = TY_WIDE("orvane/core");
const WideChar* const GenericPackage = TY_WIDE("orvane/generic");

// The ids already in the output of a walk, so that the duplicate test costs a hash lookup
// instead of a scan of the output. The set holds positions in the output rather than copies of
// the ids: the strings may move when the array grows, their positions do not. It starts with
// what the array held before the walk (the base packages) and takes in every id the walk adds.
class ListedIds {
public:
    explicit ListedIds(const Array<BaseString>& output)
        : m_output(output), m_set(0, Hash{this}, Equal{this}) {
        // An unconfined id already there must still be warned about when required, so only the
        // confined ones count as listed; every id the walk adds has passed that test.
        for (size_t i = 0; i < output.getSize(); ++i) {
            const BaseString& id = output[i];
            if (isConfinedPackageId(id.text()))
                take(i);
        }
    }
    ListedIds(const ListedIds&) = delete;
    ListedIds& operator=(const ListedIds&) = delete;

    bool contains(const BaseString& id) {
        if (id.isNull())
            return m_null;
        m_probe = &id.str();
        return m_set.count(Probe) != 0;
    }

    // The id at this position of the output is now listed.
    void take(size_t index) {
        const BaseString& id = m_output[index];
        if (id.isNull())
            m_null = true;
        else
            m_set.insert(index);
    }

private:
    typedef std::basic_string_view<WideChar> View;
    static constexpr size_t Probe = static_cast<size_t>(-1); // the id being looked up

    View view(size_t index) const {
        return index == Probe ? View(*m_probe) : View(m_output[index].str());
    }

    struct Hash {
        const ListedIds* ids;
        size_t operator()(size_t index) const { return std::hash<View>()(ids->view(index)); }
    };
    struct Equal {
        const ListedIds* ids;
        bool operator()(size_t a, size_t b) const { return ids->view(a) == ids->view(b); }
    };

    const Array<BaseString>& m_output;
    std::unordered_set<size_t, Hash, Equal> m_set;
    const BaseString::Storage* m_probe = nullptr;
    bool m_null = false;
};

} // namespace

// One walk of GetRequiredPackages: the package it started from and its output. Every walk that
// starts from outside (a warning sink's, another thread's) has one of its own.
struct CPackage::RequirementsWalk {
    RequirementsWalk(const BaseString& rootId, Array<BaseString>& packages)
        : rootId(rootId), rootConfined(isConfinedPackageId(rootId.text())), packages(packages),
          listed(packages) {}

    const BaseString& rootId;
    // An unconfined root required again is warned about, not passed over as listed.
    const bool rootConfined;
    Array<BaseString>& packages;
    ListedIds listed;

    // What one level of the walk works with, kept for the next package read at that depth so
    // that each level does not build a package and a record array of its own.
    struct Level {
        Array<NameValue_Tag> requirements;
        CPackage required;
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

    static void append(const CPackage& package, RequirementsWalk& walk, uint32_t depth);
};

void CPackage::RequirementsWalk::append(const CPackage& package, RequirementsWalk& walk,
                                        uint32_t depth) {
    frame(ClassName, TY_WIDE("AppendRequiredPackagesInternal"), [&] {
        if (depth >= RequireDepthLimit)
            return;
        Level& level = walk.level(depth);
        Array<NameValue_Tag>& requirements = level.requirements;
        CPackage& required = level.required;
        requirements.clear();
        package.GetKeywordSettings(KeywordRequire, requirements, false);
        if (requirements.isEmpty())
            return;
        for (NameValue_Tag& record : requirements) {
            BaseString& candidate = record.name;
            // Only confined ids are ever listed, so an id found listed needs no confinement test:
            // each distinct id is tested once, when it is first met.
            if ((walk.rootConfined && candidate == walk.rootId) || walk.listed.contains(candidate))
                continue;
            if (!isConfinedPackageId(candidate.text())) {
                Exception::warn(names::UnconfinedRequirement, package.m_packageId.text(),
                                candidate.text());
                continue;
            }
            // The record is this level's own copy: its id moves into the output.
            const size_t index = walk.packages.getSize();
            walk.packages.add(std::move(candidate));
            walk.listed.take(index);
            required.SetPackageId(walk.packages[index].c_str());
            append(required, walk, depth + 1);
        }
    });
}

void CPackage::GetRequiredPackages(Array<BaseString>& packages, bool includeBasePackages) const {
    frame(ClassName, TY_WIDE("GetRequiredPackages"), [&] {
        packages.clear();
        if (includeBasePackages) {
            const bool isCore = m_packageId == CorePackage;
            if (!isCore)
                packages.add(BaseString(CorePackage));
            if (!isCore && m_packageId != GenericPackage)
                packages.add(BaseString(GenericPackage));
        }
        RequirementsWalk walk(m_packageId, packages);
        RequirementsWalk::append(*this, walk, 0);
    });
}

void CPackage::AppendRequiredPackagesInternal(const BaseString& rootId, Array<BaseString>& packages,
                                              uint32_t depth) const {
    RequirementsWalk walk(rootId, packages);
    RequirementsWalk::append(*this, walk, depth);
}

} // namespace tessaly
