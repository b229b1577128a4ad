// kxOrvDir: the server's folder locations, by directory type.
#pragma once

#include "tessaly/BaseString.h"
#include "tessaly/Export.h"

namespace tessaly {

class TY_EXPORT kxOrvDir {
public:
    enum Type {
        ServerRoot = 0,       // holds apps
        WorkDirectory = 1,    // searched first for relative file names
        PerlInterpreter = 10, // the Perl interpreter executable
        GlobalsDirectory = 13 // folder of the stored global properties
    };
    // In this order: a value set by the program, the environment variable of the type
    // (TESSALY_ROOT, TESSALY_WORKDIR, TESSALY_PERL, TESSALY_GLOBALS_DIR), a default.
    static BaseString GetDirectory(int type);
    // Sets (or with a null path clears) the program's value for a type.
    static void SetDirectory(int type, const WideChar* path);
    // Maps a drive letter to a native folder on POSIX hosts (ignored on Windows). A null folder
    // removes the mapping. TESSALY_DRIVES ("C=/mnt/c;D=/data") adds mappings at start.
    static void MapDrive(WideChar letter, const char* nativeFolder);
    static void ClearDriveMap();
};

} // namespace tessaly
