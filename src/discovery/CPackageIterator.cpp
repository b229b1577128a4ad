// CPackageIterator: one walk of the apps folder per iterator, then the ids one by one.
#include "packaging/CPackageIterator.h"

#include "discovery/Discovery.h"
#include "host/FolderListing.h"
#include "host/FolderTests.h"
#include "host/Frame.h"
#include "host/kxFile.h"
#include "host/platform.h"
#include "model/Names.h"
#include "model/PackageId.h"
#include "model/ProcessState.h"
#include "model/ServerLayout.h"
#include "tessaly/kxOrvDir.h"
#include "tessaly/util.h"

#include <string>
#include <utility>

namespace tessaly {

namespace {

const WideChar* const ClassName = names::IteratorClass;
const WideChar* const UtilsClassName = names::UtilsClass;
const WideChar* const AppsFolder = names::AppsFolder;
const WideChar* const ConfigFile = names::ConfigFile;
const WideChar* const ActiveMarker = names::ActiveMarker;
const WideChar* const EmbeddedMarker = names::EmbeddedMarker;
constexpr size_t ConfigFileLength = std::char_traits<WideChar>::length(names::ConfigFile);
const int ReadAccess = 4;

bool readable(const BaseString& path) {
    return platform::waccess(path, ReadAccess) == 0;
}

// Dot folders are hidden and files are not vendors or packages.
bool isCandidateFolder(const platform::FolderListing& listing, size_t i) {
    return listing.isFolder(i) && listing.name(i)[0] != '.';
}

} // namespace

namespace packageutils {

namespace {

const WideChar* const ValidateName = TY_WIDE("ValidatePackagePath");

// The test of ValidatePackagePath on the folder held in the first folderEnd units of path, each
// name tried put after it and tested by readable(path). A walk passes one buffer for all its
// packages.
template <class Readable>
bool validateIn(BaseString& path, size_t folderEnd, WhichPackages which, Readable readable) {
    path.truncate(folderEnd);
    path.append(WideChar('\\'));
    const size_t base = path.length();
    path.append(ConfigFile, ConfigFileLength);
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
}

} // namespace

bool ValidatePackagePath(const BaseString& folder, WhichPackages which) {
    return frame(UtilsClassName, ValidateName, [&] {
        // Sized once for the longest name tried.
        BaseString path;
        path.reserve(folder.length() + 1 + util::length(EmbeddedMarker) + ConfigFileLength);
        path.append(folder);
        return validateIn(path, folder.length(), which, readable);
    });
}

} // namespace packageutils

CPackageIterator::CPackageIterator(packageutils::WhichPackages which)
    : m_appsDir(TY_WIDE("")), m_nextIndex(0), m_which(which) {
    processState().iteratorRegistry.Add(this, nullptr);
}

CPackageIterator::CPackageIterator(const CPackageIterator& other)
    : m_appsDir(other.m_appsDir), m_idUnits(other.m_idUnits), m_idStarts(other.m_idStarts),
      m_nextIndex(other.m_nextIndex), m_which(other.m_which) {
    processState().iteratorRegistry.Add(this, nullptr);
}

CPackageIterator::~CPackageIterator() {
    processState().iteratorRegistry.Sub(this);
}

CPackageIterator& CPackageIterator::operator=(const CPackageIterator& other) {
    if (this != &other) {
        m_appsDir = other.m_appsDir;
        m_idUnits = other.m_idUnits;
        m_idStarts = other.m_idStarts;
        m_nextIndex = other.m_nextIndex;
        m_which = other.m_which;
    }
    return *this;
}

bool CPackageIterator::GetNextPackage(CPackage& package) {
    return frame(ClassName, TY_WIDE("GetNextPackage"), [&] {
        if (m_appsDir.isEmpty())
            InitPackageList();
        if (m_nextIndex >= m_idStarts.getSize())
            return false;
        const uint32_t index = m_nextIndex++;
        package.SetPackageId(m_idUnits.text() + m_idStarts[index]);
        return true;
    });
}

void CPackageIterator::Reset() {
    m_nextIndex = 0;
}

void CPackageIterator::InitPackageList() {
    frame(ClassName, TY_WIDE("InitPackageList"), [&] {
        m_appsDir.clear();
        // The ids go into one buffer: a walk of a whole server makes no allocation per package.
        m_idUnits.clear();
        m_idStarts.setSize(0);

        BaseString appsDir = kxOrvDir::GetDirectory(kxOrvDir::ServerRoot);
        appsDir.append(PATHSEP);
        appsDir.append(AppsFolder);
        appsDir.append(PATHSEP);
        // Set before the walk: a walk that fails part way keeps what it found and is not redone.
        m_appsDir = appsDir;

        // One listing object per level and one buffer each for the path and the id, reused
        // from entry to entry: a walk allocates little beyond the ids it keeps.
        platform::FolderListing vendors, packages;
        // The apps folder as a listing names it: without its last separator.
        platform::listSorted(BaseString(m_appsDir.text(), m_appsDir.length() - 1), vendors);
        BaseString path = m_appsDir;
        // Each package's files are tested by their names inside the vendor's folder.
        platform::FolderTests vendorFolder;
        BaseString inVendor;
        for (size_t v = 0; v < vendors.size(); ++v) {
            const WideChar* vendor = vendors.name(v);
            const size_t vendorLength = vendors.length(v);
            if (!isCandidateFolder(vendors, v) || !isConfinedPackageId(vendor) ||
                layout::reservedFolderReason(BaseString(vendor, vendorLength).text(), true))
                continue; // a name of the library's own files is no vendor
            path.truncate(m_appsDir.length());
            path.append(vendor, vendorLength);
            platform::listSorted(path, packages);
            if (packages.size() == 0)
                continue;
            path.append(PATHSEP);
            vendorFolder.open(path.text(), path.length());
            auto readable = [&vendorFolder](const BaseString& name) {
                return vendorFolder.access(name, ReadAccess) == 0;
            };
            for (size_t p = 0; p < packages.size(); ++p) {
                if (!isCandidateFolder(packages, p))
                    continue;
                const WideChar* name = packages.name(p);
                const size_t nameLength = packages.length(p);
                // A folder whose name cannot be given back as a package id (a line end, a
                // backslash, a colon...) is no package: every operation would refuse the id.
                // The id's parts are judged one by one, and the vendor's passed already.
                if (!isConfinedPackageId(name))
                    continue;
                inVendor.clear();
                inVendor.append(name, nameLength);
                if (!frame(UtilsClassName, packageutils::ValidateName, [&] {
                        return packageutils::validateIn(inVendor, nameLength, m_which, readable);
                    }))
                    continue;
                m_idStarts.add(m_idUnits.length());
                m_idUnits.append(vendor, vendorLength);
                m_idUnits.append(CPackage::PackageDelimiterChar);
                m_idUnits.append(name, nameLength);
                m_idUnits.append(WideChar(0));
            }
        }
    });
}

} // namespace tessaly
