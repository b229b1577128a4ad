// Installation state: writing and reading the marker files and the change stamp apps\.update
// (the state tests are in src/model/PackageState.cpp).
#include "packaging/CPackage.h"

#include "host/Frame.h"
#include "host/kxFile.h"
#include "host/platform.h"
#include "lifecycle/PackageGuard.h"
#include "model/Names.h"
#include "model/PackageId.h"
#include "model/PackageState.h"
#include "model/ServerLayout.h"

#include <cerrno>
#include <cstdlib>
#include <string>

namespace tessaly {

namespace {
const WideChar* const ClassName = names::PackageClass;
const WideChar* const ActiveMarker = names::ActiveMarker;
const WideChar* const EmbeddedMarker = names::EmbeddedMarker;
const WideChar* const ActiveContent = TY_WIDE("format\t100\nstatus\tactivated\n");
const WideChar* const EmbeddedContent = TY_WIDE("format\t100\nstatus\tembedded\n");
const WideChar* const DateLine = TY_WIDE("date\t%ld\n");
const size_t MarkerLineBuffer = 100;

bool isMarkerBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool startsWithDateKey(const std::string& line) {
    static const char key[] = "date";
    for (size_t i = 0; i < 4; ++i) {
        if (i >= line.size())
            return false; // the line is shorter than the key
        char c = line[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != key[i])
            return false;
    }
    return true;
}

// The number of a date line from its fifth character on: blanks skipped, then an optional sign
// and decimal digits. 0 when there is no number.
long dateValue(const std::string& line) {
    const char* p = line.c_str() + 4;
    while (*p && isMarkerBlank(*p))
        ++p;
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(p, &end, 10);
    if (end == p)
        return 0;
    return value;
}
} // namespace

long CPackage::GetPackageInstallationTime() const {
    return frame(ClassName, TY_WIDE("GetPackageInstallationTime"), [&]() -> long {
        // Nothing outside the apps folder is read.
        if (!isConfinedPackageId(GetPackageId()) ||
            reachesFolderByAlias(GetPackageId(), GetFullPath()) ||
            platform::waccess(GetFullPath(), 0) != 0)
            return 0;
        BaseString path = markerPath(*this, ActiveMarker);
        if (!kxFile::CanOpen(path, kxFile::ModeRead)) {
            path = markerPath(*this, EmbeddedMarker);
            if (!kxFile::CanOpen(path, kxFile::ModeRead))
                return 0;
        }
        kxFile file;
        file.Open(path, kxFile::ModeRead, kxFile::EncodingText, true);
        long time = 0;
        // Narrow pieces of at most the line buffer, each up to its first NUL; the reader takes a
        // long line apart in one scan, so it costs time in proportion to its length.
        char buffer[MarkerLineBuffer];
        size_t count = 0;
        while (!file.AtEOF()) {
            if (!file.ReadString(buffer, MarkerLineBuffer, count))
                break;
            std::string piece(buffer);
            if (startsWithDateKey(piece)) {
                time = dateValue(piece);
                break;
            }
        }
        file.Close();
        return time;
    });
}

bool CPackage::ActivateInstallation(bool install) {
    return UpdateInstallationFile(install, false);
}

bool CPackage::EmbedInstallation(bool install) {
    return UpdateInstallationFile(install, true);
}

bool CPackage::UpdateInstallationFile(bool install, bool embedded) {
    const WideChar* operation =
        embedded ? TY_WIDE("EmbedInstallation") : TY_WIDE("ActivateInstallation");
    return frame(ClassName, operation, [&] {
        requireConfinedPackage(*this);
        if (platform::waccess(GetFullPath(), 0) != 0)
            return false;
        BaseString path = markerPath(*this, embedded ? EmbeddedMarker : ActiveMarker);
        if (install) {
            // The replace mode writes beside the marker and renames over it on Close, so an
            // interrupted write never leaves a truncated marker in place of a whole one.
            kxFile file;
            file.Open(path, kxFile::ModeReplace, kxFile::EncodingText, true);
            file.WriteString(embedded ? EmbeddedContent : ActiveContent);
            file.WriteFormatted(DateLine, static_cast<long>(platform::currentTime()));
            file.Close();
        } else {
            kxFile::Delete(path);
        }
        return kxFile::TouchFile(changeStampPath()) > 0;
    });
}

} // namespace tessaly
