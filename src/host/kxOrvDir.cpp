// kxOrvDir: the folders of the host configuration and the drive map, as callers see them.
#include "tessaly/kxOrvDir.h"

#include "host/HostConfig.h"
#include "host/platform.h"

#include <string>

namespace tessaly {

BaseString kxOrvDir::GetDirectory(int type) {
    BaseString path;
    if (host::programDirectory(type, path))
        return path;
    const char* variable = nullptr;
    switch (type) {
    case ServerRoot:
        variable = "TESSALY_ROOT";
        break;
    case WorkDirectory:
        variable = "TESSALY_WORKDIR";
        break;
    case PerlInterpreter:
        variable = "TESSALY_PERL";
        break;
    case GlobalsDirectory:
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
    case ServerRoot:
        return BaseString(TY_WIDE("C:\\Tessaly"));
    case WorkDirectory:
        return platform::currentFolder();
    case PerlInterpreter:
        return BaseString(TY_WIDE("perl"));
    case GlobalsDirectory:
        return GetDirectory(ServerRoot) + TY_WIDE("\\globals");
    default:
        return BaseString(TY_WIDE(""));
    }
}

void kxOrvDir::SetDirectory(int type, const WideChar* path) {
    host::setProgramDirectory(type, path);
}

void kxOrvDir::MapDrive(WideChar letter, const char* nativeFolder) {
    host::mapDrive(letter, nativeFolder);
}

void kxOrvDir::ClearDriveMap() {
    host::clearDriveMap();
}

} // namespace tessaly
