// kxOrvDir: the folders of the host configuration and the drive map, as callers see them.
#include "tessaly/kxOrvDir.h"

#include "host/HostConfig.h"
#include "host/Path.h"
#include "host/platform.h"

#include <string>

namespace tessaly {

namespace {
// The server root as the host reads it, absolute: every path of an operation (markers, logs,
// copies, deletes, alias lines) derives from this one spelling, whatever the current folder
// does later. Drives are mapped folders on POSIX hosts: there a drive has no current folder.
BaseString absoluteRoot(const BaseString& root) {
    return path::absoluteRoot(root.text(), &platform::absolutePath, !platform::isWindows());
}

BaseString configuredDirectory(int type);
} // namespace

BaseString kxOrvDir::GetDirectory(int type) {
    BaseString path = configuredDirectory(type);
    return type == ServerRoot ? absoluteRoot(path) : path;
}

namespace {
BaseString configuredDirectory(int type) {
    typedef kxOrvDir D;
    BaseString path;
    if (host::programDirectory(type, path))
        return path;
    const char* variable = nullptr;
    switch (type) {
    case D::ServerRoot:
        variable = "TESSALY_ROOT";
        break;
    case D::WorkDirectory:
        variable = "TESSALY_WORKDIR";
        break;
    case D::PerlInterpreter:
        variable = "TESSALY_PERL";
        break;
    case D::GlobalsDirectory:
        variable = "TESSALY_GLOBALS_DIR";
        break;
    default:
        break;
    }
    std::string value;
    if (variable && platform::getConfigVariable(variable, value) && !value.empty())
        return BaseString::fromUtf8(value);
    // Defaults: the server root C:\Tessaly, the current folder for relative names, the perl
    // found on PATH, and the globals folder below the server root.
    switch (type) {
    case D::ServerRoot:
        return BaseString(TY_WIDE("C:\\Tessaly"));
    case D::WorkDirectory:
        return platform::currentFolder();
    case D::PerlInterpreter:
        return BaseString(TY_WIDE("perl"));
    case D::GlobalsDirectory:
        return kxOrvDir::GetDirectory(D::ServerRoot) + TY_WIDE("\\globals");
    default:
        return BaseString(TY_WIDE(""));
    }
}
} // namespace

void kxOrvDir::SetDirectory(int type, const WideChar* path) {
    // Made absolute once, when it is named: a later change of the current folder moves nothing.
    if (type == ServerRoot && path)
        host::setProgramDirectory(type, absoluteRoot(BaseString(path)).text());
    else
        host::setProgramDirectory(type, path);
}

void kxOrvDir::MapDrive(WideChar letter, const char* nativeFolder) {
    host::mapDrive(letter, nativeFolder);
}

void kxOrvDir::ClearDriveMap() {
    host::clearDriveMap();
}

} // namespace tessaly
