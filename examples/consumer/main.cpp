// consumer SERVER_ROOT PACKAGE_ID: embeds the packaging library the way a server program does.
// It names the server root, installs its own warning sink, asks one package what it is and
// lists the active packages.
#include <packaging/packaging.h>

#include <cstdio>

using tessaly::Array;
using tessaly::BaseString;
using tessaly::CPackage;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: consumer SERVER_ROOT PACKAGE_ID\n");
        return 2;
    }
    tessaly::kxOrvDir::SetDirectory(tessaly::kxOrvDir::ServerRoot,
                                    BaseString::fromUtf8(argv[1]).text());
    tessaly::Exception::setWarningSink([](const BaseString& text) {
        std::fprintf(stderr, "consumer: warning: %s\n", text.toUtf8().c_str());
    });

    try {
        CPackage package(BaseString::fromUtf8(argv[2]).text());
        if (package.IsValid(false) != CPackage::PackageValid) {
            BaseString why;
            package.GetErrorTextForState(package.IsValid(false), why);
            std::fprintf(stderr, "consumer: %s\n", why.toUtf8().c_str());
            return 1;
        }
        BaseString displayName;
        package.GetPackageDisplayName(displayName);
        std::printf("%s: %s, %s\n", argv[2], displayName.toUtf8().c_str(),
                    package.IsActivated()  ? "active"
                    : package.IsEmbedded() ? "embedded"
                                           : "not installed");

        Array<CPackage::NameValue_Tag> folders;
        package.GetKeywordSettings(CPackage::KeywordData, folders, false);
        for (const CPackage::NameValue_Tag& folder : folders)
            std::printf("data folder: %s\n", folder.value.toUtf8().c_str());

        // Every active package of the server, in the order of the package walk.
        tessaly::CPackageIterator active(tessaly::packageutils::ActivePackages);
        CPackage each;
        while (active.GetNextPackage(each))
            std::printf("active: %s\n", BaseString(each.GetPackageId()).toUtf8().c_str());
    } catch (const tessaly::Exception& e) {
        std::fprintf(stderr, "%s\n", e.getErrorMessageBlock(TY_WIDE("\n")).toUtf8().c_str());
        return 1;
    }
    return 0;
}
