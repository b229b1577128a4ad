// Activating, embedding and uninstalling a package: the state check, the event commands, the
// alias block and finally the marker. Nothing is rolled back; the marker is written last so that
// a failed step leaves the package in its old state.
#include "packaging/CPackage.h"

#include "host/Frame.h"
#include "lifecycle/EventOperation.h"
#include "model/Names.h"

namespace tessaly {

namespace {
const WideChar* const ClassName = names::PackageClass;
const WideChar* const AlreadyActive = TY_WIDE("Package %ls is already active");
const WideChar* const AlreadyEmbedded = TY_WIDE("Package %ls is already embedded");
const WideChar* const NotInstalled = TY_WIDE("Package %ls is not installed");

// What tells activation and embedding apart.
struct Installation {
    const WideChar* operationName;
    bool embedded; // the marker written: .embedded, else .active
    EventOperation event;
    const WideChar* alreadyInstalled;
};
const Installation Activation = {TY_WIDE("OnActivatePackage"), false, EventOperation::Activate,
                                 AlreadyActive};
const Installation Embedding = {TY_WIDE("OnEmbedPackage"), true, EventOperation::Embed,
                                AlreadyEmbedded};

// The protected steps the operations combine, reached through member pointers so that one
// file-local body serves both installations.
struct Steps : CPackage {
    static constexpr auto doEvents = &Steps::DoEventCommand;
    static constexpr auto updateAliases = &Steps::UpdatePkgAliasFile;
    static constexpr auto updateMarker = &Steps::UpdateInstallationFile;
};

bool hasMarker(const CPackage& package, bool embedded) {
    return embedded ? package.IsEmbedded() : package.IsActivated();
}

void install(CPackage& package, const Installation& how) {
    if (hasMarker(package, how.embedded))
        throw Exception(how.alreadyInstalled, package.GetPackageId());
    if (hasMarker(package, !how.embedded)) {
        // Installed the other way: only the marker changes.
        (package.*Steps::updateMarker)(false, !how.embedded);
    } else {
        Array<CPackage::NameValue_Tag> settings;
        package.GetKeywordSettings(CPackage::KeywordOninstall, settings, false);
        (package.*Steps::doEvents)(settings, eventCode(how.event));
        package.GetKeywordSettings(CPackage::KeywordWeb, settings, false);
        (package.*Steps::updateAliases)(settings, true);
    }
    (package.*Steps::updateMarker)(true, how.embedded);
}
} // namespace

void CPackage::OnActivatePackage() {
    frame(ClassName, Activation.operationName, [&] {
        m_validated = false;
        install(*this, Activation);
    });
}

void CPackage::OnEmbedPackage() {
    frame(ClassName, Embedding.operationName, [&] {
        m_validated = false;
        install(*this, Embedding);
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
        DoEventCommand(settings, eventCode(EventOperation::Uninstall));
        // The alias block goes in both cases: an only-embedded package got one when it was
        // embedded (or kept the one from its activation), and a package that is no longer
        // installed must not keep serving its aliases.
        GetKeywordSettings(KeywordWeb, settings, false);
        UpdatePkgAliasFile(settings, false);
        UpdateInstallationFile(false, !wasActive);
    });
}

} // namespace tessaly
