/*
 * Answers questions about package dependencies from the require lines. directRequirements reads
 * the lines of one package, requiredDeepestFirst follows them recursively into an ordered list,
 * and unmetRequirements filters that list by existence and installation. dependentsOf goes the
 * other way: it walks the packages and looks for the id among what each requires. Nothing is kept
 * between calls, so each one reads the packages anew.
 */
#include "Requirements.h"
#include "Tool.h"

#include <functional>
#include <set>

namespace tool {

using tessaly::Array;
using tessaly::BaseString;
using tessaly::CPackage;

std::vector<BaseString> directRequirements(const BaseString& id) {
    CPackage package(id.text());
    Array<CPackage::NameValue_Tag> lines;
    package.GetKeywordSettings(CPackage::KeywordRequire, lines, false);
    std::vector<BaseString> ids;
    for (const CPackage::NameValue_Tag& line : lines)
        ids.push_back(line.name);
    return ids;
}

bool packageExists(const BaseString& id) {
    CPackage package(id.text());
    CPackage::ValidityState state = package.IsValid(false);
    return state != CPackage::PackageFolderMissing && state != CPackage::PackageConfigUnreadable;
}

std::vector<BaseString> requiredDeepestFirst(const BaseString& id) {
    std::vector<BaseString> order;
    // Starting with id itself keeps it out of the result and ends cycles: if A requires B and B
    // requires A, the walk from A lists only B.
    std::set<BaseString::Storage> seen = {id.str()};
    // Recursion is bounded by the depth limit, as the library bounds its own walk.
    std::function<void(const BaseString&, size_t)> visit = [&](const BaseString& from,
                                                               size_t depth) {
        if (depth >= RequireDepth)
            return;
        for (const BaseString& to : directRequirements(from)) {
            if (!seen.insert(to.str()).second)
                continue;
            // A package that does not exist has no lines to follow, but it is still listed so that
            // unmetRequirements can report it.
            if (packageExists(to))
                visit(to, depth + 1);
            // Added after its own requirements. If A requires B and C, and B requires C, the
            // result is C, B.
            order.push_back(to);
        }
    };
    visit(id, 0);
    return order;
}

std::string UnmetRequirement::text() const {
    return id.toUtf8() + (exists ? ", which is not installed" : ", which does not exist");
}

std::vector<UnmetRequirement> unmetRequirements(const BaseString& id) {
    std::vector<UnmetRequirement> unmet;
    for (const BaseString& required : requiredDeepestFirst(id)) {
        UnmetRequirement u;
        u.id = required;
        u.exists = packageExists(required);
        // A missing package is unmet without being asked whether it is installed.
        if (!u.exists || !CPackage(required.text()).IsInstalled())
            unmet.push_back(u);
    }
    return unmet;
}

std::vector<BaseString> dependentsOf(const BaseString& id, bool installedOnly) {
    namespace pu = tessaly::packageutils;
    tessaly::CPackageIterator packages(installedOnly ? pu::InstalledPackages : pu::AllPackages);
    CPackage package;
    std::vector<BaseString> dependents;
    while (packages.GetNextPackage(package)) {
        BaseString candidate(package.GetPackageId());
        if (candidate == id)
            continue;
        Array<BaseString> required;
        package.GetRequiredPackages(required, false);
        for (const BaseString& r : required)
            if (r == id) {
                dependents.push_back(candidate);
                // One match is enough, and stopping here lists a candidate once even if the id
                // appears repeatedly.
                break;
            }
    }
    return dependents;
}

} // namespace tool
