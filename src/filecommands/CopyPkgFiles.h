// The built-in file commands behind copyfiles and deletefiles: the argument parser, the named
// texts of the group and the operations the two commands are made of.
#pragma once

#include "host/kxFile.h"
#include "tessaly/Array.h"
#include "tessaly/BaseString.h"

#include <vector>

namespace tessaly {

// A command-line style argument list as an ordered list of (name, value) pairs. "-name value"
// and "/name value" are options (the value may be empty; it never begins with "-" or "/"); any
// other argument is positional, with an empty name. Argument 0, the command name, is skipped.
class CParseCmdLine {
public:
    // Arguments in UTF-8.
    CParseCmdLine(int argc, char** argv);
    virtual ~CParseCmdLine();

    // False when index is not below the number of pairs; otherwise the pair at index.
    bool GetArgument(unsigned index, BaseString& name, BaseString& value) const;

private:
    unsigned m_count;
    Array<BaseString> m_names;
    Array<BaseString> m_values;
};

namespace CopyPkgFiles {

extern const WideChar* const GroupName;         // "CopyPkgFiles"
extern const WideChar* const CopyErrorPrefix;   // "ERROR: CopyPkgFiles::CopyFilesBySpec"
extern const WideChar* const DeleteErrorPrefix; // "ERROR: CopyPkgFiles::DeleteFilesInList"
extern const WideChar* const ArgSources;        // "sources"
extern const WideChar* const ArgDestdir;        // "destdir"
extern const WideChar* const ArgCopylist;       // "copylist"
extern const WideChar* const ArgFilelist;       // "filelist"

// Deletes every path that the list file names, one per line, then the list itself when all
// went well. Empty paths mean not given. Throws only while the log files are opened.
bool DeleteFilesInList(const BaseString& fileList, const BaseString& stdoutPath,
                       const BaseString& stderrPath);

// The paths a copy list names, one per line, blanks around them and empty lines dropped. False
// when the list cannot be read (a missing list included).
bool readCopyList(const BaseString& listPath, std::vector<BaseString>& paths);

// Copies what sources names (a file, a folder, or a pattern with "*" and "?" in its last part)
// into destdir and appends each copied file's path to copylist.
bool CopyFilesBySpec(const BaseString& sources, const BaseString& destdir,
                     const BaseString& copylist, const BaseString& stdoutPath,
                     const BaseString& stderrPath, bool recursive);

// Creates destination if needed and collects the files of spec, relative to its folder, into
// list (emptied at depth 0); with recursive, every subfolder's files too, and the subfolders
// are created below destination. False when a destination folder cannot be created. out and
// err may be null or closed.
bool CollectDeepFiles(int depth, const BaseString& spec, const BaseString& destination, kxFile* out,
                      kxFile* err, bool recursive, Array<BaseString>& list);

// Adds the names that spec yields: files to list, folders to subfolders. With reset both are
// emptied first. Throws "Not found: ..." when a spec without wildcards does not exist.
void ExpandSources(Array<BaseString>& subfolders, const BaseString& spec, Array<BaseString>& list,
                   bool reset);

} // namespace CopyPkgFiles
} // namespace tessaly
