// Required packages: the flat, depth-first list of the packages a package needs.
#include "packaging/CPackage.h"

#include "host/Frame.h"
#include "model/Names.h"

#include <unordered_set>

namespace tessaly {

namespace {

const WideChar* const ClassName = names::PackageClass;
const WideChar* const CorePackage = TY_WIDE("orvane/core");
const WideChar* const GenericPackage = TY_WIDE("orvane/generic");
const uint32_t MaximumDepth = 40;

// The ids already in the output of the walk in progress on this thread, so that the duplicate
// test costs a hash lookup instead of a scan of the output. It mirrors the output array: entries
// appended since the last test are taken in before each test, so it also holds what the array
// held before the walk (the base packages).
class ListedIds {
public:
    explicit ListedIds(const Array<BaseString>& output) : m_output(&output) {}

    const Array<BaseString>* output() const { return m_output; }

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

thread_local ListedIds* t_listed = nullptr;

// Joins the walk over output that is in progress on this thread, or starts one for the time of
// the outermost level.
class WalkScope {
public:
    explicit WalkScope(const Array<BaseString>& output)
        : m_own(output), m_previous(t_listed), m_owner(!t_listed || t_listed->output() != &output) {
        if (m_owner)
            t_listed = &m_own;
    }
    ~WalkScope() {
        if (m_owner)
            t_listed = m_previous;
    }
    WalkScope(const WalkScope&) = delete;
    WalkScope& operator=(const WalkScope&) = delete;

    ListedIds& listed() { return m_owner ? m_own : *t_listed; }

private:
    ListedIds m_own;
    ListedIds* m_previous;
    bool m_owner;
};

} // namespace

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
        AppendRequiredPackagesInternal(m_packageId, packages, 0);
    });
}

void CPackage::AppendRequiredPackagesInternal(const BaseString& rootId, Array<BaseString>& packages,
                                              uint32_t depth) const {
    frame(ClassName, TY_WIDE("AppendRequiredPackagesInternal"), [&] {
        if (depth >= MaximumDepth)
            return;
        Array<NameValue_Tag> requirements;
        GetKeywordSettings(KeywordRequire, requirements, false);
        if (requirements.isEmpty())
            return;
        WalkScope walk(packages);
        CPackage required;
        for (const NameValue_Tag& record : requirements) {
            const BaseString& candidate = record.name;
            if (candidate == rootId || walk.listed().contains(candidate))
                continue;
            packages.add(candidate);
            required.SetPackageId(candidate.c_str());
            required.AppendRequiredPackagesInternal(rootId, packages, depth + 1);
        }
    });
}

} // namespace tessaly
