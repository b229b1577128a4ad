// Activating, embedding and uninstalling a package: the state check, the event commands, the
// alias block and finally the marker. Nothing is rolled back; the marker is written last so that
// a failed step leaves the package in its old state.
#include "packaging/CPackage.h"

#include "model/Names.h"
#include "tessaly/Frame.h"

namespace tessaly {

namespace {
const WideChar* const ClassName = names::PackageClass;
const WideChar* const AlreadyActive = TY_WIDE("Package %ls is already active");
const WideChar* const AlreadyEmbedded = TY_WIDE("Package %ls is already embedded");
const WideChar* const NotInstalled = TY_WIDE("Package %ls is not installed");

const int ActivateEvent = 1;
const int EmbedEvent = 2;
const int UninstallEvent = 3;
} // namespace

void CPackage::OnActivatePackage() {
    frame(ClassName, TY_WIDE("OnActivatePackage"), [&] {
        if (IsActivated())
            throw Exception(AlreadyActive, GetPackageId());
        m_validated = false;
        if (IsEmbedded()) {
            UpdateInstallationFile(false, true);
        } else {
            Array<NameValue_Tag> settings;
            GetKeywordSettings(KeywordOninstall, settings, false);
            DoEventCommand(settings, ActivateEvent);
            GetKeywordSettings(KeywordWeb, settings, false);
            UpdatePkgAliasFile(settings, true);
        }
        UpdateInstallationFile(true, false);
    });
}

void CPackage::OnEmbedPackage() {
    frame(ClassName, TY_WIDE("OnEmbedPackage"), [&] {
        if (IsEmbedded())
            throw Exception(AlreadyEmbedded, GetPackageId());
        m_validated = false;
        if (IsActivated()) {
            UpdateInstallationFile(false, false);
        } else {
            Array<NameValue_Tag> settings;
            GetKeywordSettings(KeywordOninstall, settings, false);
            DoEventCommand(settings, EmbedEvent);
            GetKeywordSettings(KeywordWeb, settings, false);
            UpdatePkgAliasFile(settings, true);
        }
        UpdateInstallationFile(true, true);
    });
}

void CPackage::OnUninstallPackage() {
    frame(ClassName, TY_WIDE("OnUninstallPackage"), [&] {
        bool wasActive = IsActivated();
        bool wasEmbedded = IsEmbedded();
        if (!wasActive && !wasEmbedded)
            throw Exception(NotInstalled, GetPackageId());
        m_validated = false;
        Array<NameValue_Tag> settings;
        GetKeywordSettings(KeywordOnuninstall, settings, true);
        DoEventCommand(settings, UninstallEvent);
        // The alias block goes in both cases: an only-embedded package got one when it was
        // embedded (or kept the one from its activation), and a package that is no longer
        // installed must not keep serving its aliases.
        GetKeywordSettings(KeywordWeb, settings, false);
        UpdatePkgAliasFile(settings, false);
        UpdateInstallationFile(false, !wasActive);
    });
}

} // namespace tessaly
