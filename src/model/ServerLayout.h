// Files the server keeps in its apps folder, shared by the parts that write and read them.
#pragma once

#include "model/Names.h"
#include "tessaly/BaseString.h"
#include "tessaly/kxOrvDir.h"

namespace tessaly {

// The server root exactly as configured, "\apps\", then name (literal backslashes, no path
// cleaning), as every process of the server forms it.
inline BaseString appsFilePath(const WideChar* name) {
    BaseString path = kxOrvDir::GetDirectory(kxOrvDir::ServerRoot);
    path.append(WideChar('\\'));
    path.append(names::AppsFolder);
    path.append(WideChar('\\'));
    path.append(name);
    return path;
}

// The change stamp, touched after every marker change and compared by update detection.
inline BaseString changeStampPath() {
    return appsFilePath(TY_WIDE(".update"));
}

} // namespace tessaly
