// The floors' one test of a listed entry: a folder, or a link to one. The kind the listing gives
// answers without a call; only an unknown kind or a link asks the file system.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

inline bool isFolder(int dirFd, const struct dirent* e) {
    if (e->d_type == DT_DIR)
        return true;
    if (e->d_type != DT_UNKNOWN && e->d_type != DT_LNK)
        return false;
    struct stat st;
    return ::fstatat(dirFd, e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}
