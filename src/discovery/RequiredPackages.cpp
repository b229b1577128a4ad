// Required packages: the flat, depth-first list of the packages a package needs.
#include "packaging/CPackage.h"

#include "host/Frame.h"
#include "model/Names.h"
#include "model/PackageId.h"
#include "model/RequireDepth.h"

#include <unordered_set>

namespace tessaly {

namespace {

const WideChar* const ClassName = names::PackageClass;
const WideChar* const CorePackage = TY_WIDE("orvane/core");
const WideChar* const GenericPackage = TY_WIDE("orvane/generic");

// The ids already in the output of a walk, so that the duplicate test costs a hash lookup
// instead of a scan of the output. It mirrors the output array: entries appended since the last
// test are taken in before each test, so it also holds what the array held before the walk (the
// base packages).
class ListedIds {
public:
    explicit ListedIds(const Array<BaseString>& output) : m_output(&output) {}

    bool contains(const BaseString& id) {
        catchUp();
        return id.isNull() ? m_null : m_texts.count(id.str()) != 0;
    }

private:
    void catchUp() {
        // The walk only appends, so the entries seen so far are still there.
        const size_t size = m_output->getSize();
        for (; m_seen < size; ++m_seen) {
            const BaseString& id = (*m_output)[m_seen];
            if (id.isNull())
                m_null = true;
            else
                m_texts.insert(id.str());
        }
    }

    const Array<BaseString>* m_output;
    std::unordered_set<BaseString::Storage> m_texts;
    bool m_null = false;
    size_t m_seen = 0;
};

} // namespace

// One walk of GetRequiredPackages: the package it started from and its output. Every walk that
// starts from outside (a warning sink's, another thread's) has one of its own.
struct CPackage::RequirementsWalk {
    RequirementsWalk(const BaseString& rootId, Array<BaseString>& packages)
        : rootId(rootId), packages(packages), listed(packages) {}

    const BaseString& rootId;
    Array<BaseString>& packages;
    ListedIds listed;

    static void append(const CPackage& package, RequirementsWalk& walk, uint32_t depth);
};

void CPackage::RequirementsWalk::append(const CPackage& package, RequirementsWalk& walk,
                                        uint32_t depth) {
    frame(ClassName, TY_WIDE("AppendRequiredPackagesInternal"), [&] {
        if (depth >= RequireDepthLimit)
            return;
        Array<NameValue_Tag> requirements;
        package.GetKeywordSettings(KeywordRequire, requirements, false);
        if (requirements.isEmpty())
            return;
        CPackage required;
        for (const NameValue_Tag& record : requirements) {
            const BaseString& candidate = record.name;
            if (!isConfinedPackageId(candidate.text())) {
                Exception::warn(names::UnconfinedRequirement, package.m_packageId.text(),
                                candidate.text());
                continue;
            }
            if (candidate == walk.rootId || walk.listed.contains(candidate))
                continue;
            walk.packages.add(candidate);
            required.SetPackageId(candidate.c_str());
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
