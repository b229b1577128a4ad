// The platform calls that a file fault can stop, as each platform layer (posix/, win32/) makes
// them. The platform functions of the same names, which the rest of the library calls, ask the
// fault hook first and then these, in one place (FaultedCalls.cpp): a platform layer never asks
// the hook itself.
#pragma once

#include "host/FolderListing.h"
#include "host/platform.h"

namespace tessaly {
namespace platform {
namespace native {

int waccess(const WideChar* path, int mode);
int waccess(const BaseString& path, int mode);
int wstat(const WideChar* path, FileStatus& status);
// Fills an empty listing with the entries of folder.
bool listFolder(FolderListing& listing, const WideChar* folder);
bool folderIdentity(const WideChar* folder, unsigned long long& device, unsigned long long& node);
// A handle of folder for accessIn, or -1 where the host has none (the tests then take whole
// paths); closed by closeFolderHandle.
int openFolderHandle(const WideChar* folder);
void closeFolderHandle(int handle);
// waccess of the name relative (parts joined by "\") inside the folder of handle, its answer in
// result; false when the name must be tested by its whole path instead.
bool accessIn(int handle, const WideChar* relative, size_t length, int mode, int& result);
// openRegularDescriptor of the name relative inside the folder of handle, its answer in fd (and
// size); false when the file must be opened by its whole path instead.
bool openRegularIn(int handle, const WideChar* relative, size_t length, long long& size, int& fd);
// The lock, waited for or not; busy tells a lock held elsewhere from a failure.
void* lockFile(const WideChar* lockPath, bool wait, bool& busy);

} // namespace native
} // namespace platform
} // namespace tessaly
