// CPackageIterator: one walk of the apps folder per iterator, then the ids one by one.
#include "packaging/CPackageIterator.h"

#include "discovery/Discovery.h"
#include "host/Frame.h"
#include "host/kxFile.h"
#include "host/platform.h"
#include "model/Names.h"
#include "model/PackageId.h"
#include "model/ProcessState.h"
#include "tessaly/kxOrvDir.h"
#include "tessaly/util.h"

namespace tessaly {

namespace {

const WideChar* const ClassName = names::IteratorClass;
const WideChar* const UtilsClassName = names::UtilsClass;
const WideChar* const AppsFolder = names::AppsFolder;
const WideChar* const ConfigFile = names::ConfigFile;
const WideChar* const ActiveMarker = names::ActiveMarker;
const WideChar* const EmbeddedMarker = names::EmbeddedMarker;
const WideChar* const AllEntries = TY_WIDE("*");
const int ReadAccess = 4;
const int SortedListing = 1;

bool readable(const BaseString& path) {
    return platform::waccess(path, ReadAccess) == 0;
}

// Dot folders are hidden and files are not vendors or packages.
bool isCandidateFolder(const kxDirectoryItem& item) {
    return item.IsFolder() && item.GetName().at(0) != '.';
}

} // namespace

namespace packageutils {

bool ValidatePackagePath(const BaseString& folder, WhichPackages which) {
    return frame(UtilsClassName, TY_WIDE("ValidatePackagePath"), [&] {
        // Sized once for the longest name tried: asked for every package of a walk.
        BaseString path;
        path.reserve(folder.length() + 1 + util::length(EmbeddedMarker) + util::length(ConfigFile));
        path.append(folder);
        path.append(WideChar('\\'));
        const size_t base = path.length();
        path.append(ConfigFile);
        if (!readable(path))
            return false;
        if (which == AllPackages)
            return true;
        const unsigned bits = static_cast<unsigned>(which);
        path.truncate(base);
        path.append(ActiveMarker);
        if (readable(path))
            return (bits & ActivePackages) != 0;
        path.truncate(base);
        path.append(EmbeddedMarker);
        if (readable(path))
            return (bits & EmbeddedPackages) != 0;
        return (bits & UninstalledPackages) != 0;
    });
}

} // namespace packageutils

CPackageIterator::CPackageIterator(packageutils::WhichPackages which)
    : m_appsDir(TY_WIDE("")), m_nextIndex(0), m_which(which) {
    processState().iteratorRegistry.Add(this, nullptr);
}

CPackageIterator::CPackageIterator(const CPackageIterator& other)
    : m_appsDir(other.m_appsDir), m_packageIds(other.m_packageIds), m_nextIndex(other.m_nextIndex),
      m_which(other.m_which) {
    processState().iteratorRegistry.Add(this, nullptr);
}

CPackageIterator::~CPackageIterator() {
    processState().iteratorRegistry.Sub(this);
}

CPackageIterator& CPackageIterator::operator=(const CPackageIterator& other) {
    if (this != &other) {
        m_appsDir = other.m_appsDir;
        m_packageIds = other.m_packageIds;
        m_nextIndex = other.m_nextIndex;
        m_which = other.m_which;
    }
    return *this;
}

bool CPackageIterator::GetNextPackage(CPackage& package) {
    return frame(ClassName, TY_WIDE("GetNextPackage"), [&] {
        if (m_appsDir.isEmpty())
            InitPackageList();
        if (m_nextIndex >= m_packageIds.getSize())
            return false;
        const uint32_t index = m_nextIndex++;
        package.SetPackageId(m_packageIds[index].c_str());
        return true;
    });
}

void CPackageIterator::Reset() {
    m_nextIndex = 0;
}

void CPackageIterator::InitPackageList() {
    frame(ClassName, TY_WIDE("InitPackageList"), [&] {
        m_appsDir.clear();
        m_packageIds.setSize(0);

        BaseString appsDir = kxOrvDir::GetDirectory(kxOrvDir::ServerRoot);
        appsDir.append(PATHSEP);
        appsDir.append(AppsFolder);
        appsDir.append(PATHSEP);
        // Set before the walk: a walk that fails part way keeps what it found and is not redone.
        m_appsDir = appsDir;

        kxDirectoryIterator vendors(m_appsDir + AllEntries, SortedListing);
        kxDirectoryItem vendor;
        while (vendors.GetNextItem(vendor)) {
            if (!isCandidateFolder(vendor) || !isConfinedPackageId(vendor.GetName().text()))
                continue;
            BaseString vendorDir = m_appsDir + vendor.GetName();
            vendorDir.append(PATHSEP);
            kxDirectoryIterator packages(vendorDir + AllEntries, SortedListing);
            kxDirectoryItem package;
            BaseString folder = vendorDir; // the package folder, its name replaced each time
            while (packages.GetNextItem(package)) {
                if (!isCandidateFolder(package))
                    continue;
                BaseString id;
                id.reserve(vendor.GetName().length() + 1 + package.GetName().length());
                id.append(vendor.GetName());
                id.append(CPackage::PackageDelimiterChar);
                id.append(package.GetName());
                // A folder whose name cannot be given back as a package id (a line end, a
                // backslash, a colon...) is no package: every operation would refuse the id.
                if (!isConfinedPackageId(id.text()))
                    continue;
                folder.truncate(vendorDir.length());
                folder.append(package.GetName());
                if (!packageutils::ValidatePackagePath(folder, m_which))
                    continue;
                m_packageIds.add(std::move(id));
            }
        }
    });
}

} // namespace tessaly
