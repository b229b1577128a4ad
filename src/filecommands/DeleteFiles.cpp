// deletefiles: removes the files that a copy list names.
#include "filecommands/CommandLogs.h"
#include "filecommands/CopyPkgFiles.h"
#include "filecommands/FileCommands.h"
#include "host/Blanks.h"
#include "host/Frame.h"
#include "host/TempNames.h"
#include "host/platform.h"
#include "tessaly/util.h"

#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tessaly {
namespace CopyPkgFiles {

namespace {
const WideChar* const DeleteTitle = TY_WIDE("\nDelete Files\n");
const WideChar* const MissingValueFormat = TY_WIDE("%ls: Missing required argument value (%ls)\n");
const WideChar* const FileListFormat = TY_WIDE("File list: %ls\n");
const WideChar* const DeletedFormat = TY_WIDE("Deleted %ls\n");
const WideChar* const NotFoundFormat = TY_WIDE("Not found: %ls\n");
const WideChar* const FailedDeleteFormat = TY_WIDE("%ls: Failed to delete %ls (%ls)\n");
const WideChar* const RestoredFormat = TY_WIDE("Restored %ls from %ls\n");
const WideChar* const FailedRestoreFormat = TY_WIDE("%ls: Failed to restore %ls from %ls (%ls)\n");
const WideChar* const FailedReadListFormat = TY_WIDE("%ls: Failed to read file list %ls\n");

const size_t ListBufferSize = 5000;

// One line of the list. A line longer than the buffer comes from the file layer in pieces; they
// are joined again, so that the tail of a long line is never taken for a path of its own.
bool readListLine(kxFile& list, BaseString& line) {
    WideChar buffer[ListBufferSize];
    size_t count = 0;
    if (!list.ReadString(buffer, ListBufferSize, count))
        return false;
    line = BaseString(buffer, count);
    while (count == ListBufferSize - 1 && buffer[count - 1] != '\n' && buffer[count - 1] != '\r' &&
           list.ReadString(buffer, ListBufferSize, count))
        line.append(buffer, count);
    return true;
}

// Removes the temporary files a copy left beside the files of one folder that the list names
// (a copy killed between its steps).
void removeTemporaries(const BaseString& folder, const std::set<std::basic_string<WideChar>>& names,
                       CommandLogs& logs) {
    BaseString pattern = folder;
    pattern.append(TY_WIDE("\\*"));
    kxDirectoryIterator it(pattern.text(), 0);
    kxDirectoryItem item;
    while (it.GetNextItem(item)) {
        if (item.IsFolder())
            continue;
        BaseString path = folder;
        path.append(PATHSEP);
        path.append(item.GetName());
        BaseString target = tempnames::targetOf(item.GetName().text());
        if (target.isEmpty()) {
            // A kept name that is only a second name of the file at its target: a copy stopped
            // between keeping the file and recording it. Removing that name loses nothing.
            BaseString kept = tempnames::keptTargetOf(item.GetName().text());
            if (kept.isEmpty())
                continue;
            BaseString original = folder;
            original.append(PATHSEP);
            original.append(kept);
            unsigned long long d1, n1, d2, n2;
            if (!platform::folderIdentity(path.text(), d1, n1) ||
                !platform::folderIdentity(original.text(), d2, n2) || d1 != d2 || n1 != n2)
                continue;
        } else if (!names.count(std::basic_string<WideChar>(target.text(), target.length()))) {
            continue;
        }
        if (kxFile::Delete(path.text()))
            writeLog(logs.out(), DeletedFormat, path.text());
    }
}

bool deleteListed(const BaseString& fileList, CommandLogs& logs) {
    if (fileList.isEmpty()) {
        writeLog(logs.err(), MissingValueFormat, DeleteErrorPrefix, ArgFilelist);
        return false;
    }
    BaseString listPath = kxFileName(fileList.text(), false).GetCanonicalName();
    writeLog(logs.out(), FileListFormat, listPath.text());
    bool result = true;
    std::vector<BaseString> paths;
    // A missing list reads as empty (nothing was copied); one that is there but cannot be read
    // is a failure, or its files would silently stay.
    bool opened = readCopyList(listPath, paths);
    if (!opened && kxFile::DoesPathExist(listPath.text())) {
        writeLog(logs.err(), FailedReadListFormat, DeleteErrorPrefix, listPath.text());
        result = false;
    }
    // What was at a path before the copy comes back once every line is done: a path listed twice
    // (a copy run again) must not take the file put back for one of its own.
    std::vector<BaseString> restore;
    std::set<std::basic_string<WideChar>> seen;
    std::map<std::basic_string<WideChar>, std::set<std::basic_string<WideChar>>> folders;
    for (const BaseString& path : paths) {
        platform::setErrno(0);
        platform::FileStatus status;
        if ((platform::wstat(path.text(), status) == 0 || platform::isLink(path.text())) &&
            kxFile::Delete(path.text())) {
            writeLog(logs.out(), DeletedFormat, path.text());
        } else if (platform::lastErrno() == ENOENT) {
            writeLog(logs.out(), NotFoundFormat, path.text());
        } else {
            BaseString reason;
            util::GetLastErrorMsg(reason);
            writeLog(logs.err(), FailedDeleteFormat, DeleteErrorPrefix, path.text(), reason.text());
            result = false;
            continue;
        }
        if (!seen.insert(std::basic_string<WideChar>(path.text(), path.length())).second)
            continue;
        restore.push_back(path);
        BaseString folder, name;
        kxFileName::ExtractPathname(path.text(), folder);
        kxFileName::ExtractFilename(path.text(), name);
        folders[std::basic_string<WideChar>(folder.text(), folder.length())].insert(
            std::basic_string<WideChar>(name.text(), name.length()));
    }
    for (const BaseString& path : restore) {
        BaseString kept = tempnames::keptPathBeside(path.text());
        platform::FileStatus status;
        if (platform::wstat(kept.text(), status) != 0 && !platform::isLink(kept.text()))
            continue;
        if (kxFile::Rename(kept.text(), path.text())) {
            writeLog(logs.out(), RestoredFormat, path.text(), kept.text());
        } else {
            BaseString reason;
            util::GetLastErrorMsg(reason);
            writeLog(logs.err(), FailedRestoreFormat, DeleteErrorPrefix, path.text(), kept.text(),
                     reason.text());
            result = false;
        }
    }
    for (const auto& folder : folders)
        removeTemporaries(BaseString(folder.first.c_str(), folder.first.size()), folder.second,
                          logs);
    writeLog(logs.out(), LineFeed);
    // A list that exists but could not be read still records files that are in place: keep it.
    if (result && opened && !kxFile::Delete(listPath.text())) {
        BaseString reason;
        util::GetLastErrorMsg(reason);
        writeLog(logs.err(), FailedDeleteFormat, DeleteErrorPrefix, listPath.text(), reason.text());
        result = false;
    }
    return result;
}
} // namespace

bool readCopyList(const BaseString& listPath, std::vector<BaseString>& paths) {
    kxFile list;
    if (!list.Open(listPath.text(), kxFile::ModeRead, kxFile::EncodingText, true))
        return false;
    BaseString line;
    while (readListLine(list, line)) {
        BaseString path = trimBlanks(line);
        if (!path.isEmpty())
            paths.push_back(path);
    }
    list.Close();
    return true;
}

bool DeleteFilesInList(const BaseString& fileList, const BaseString& stdoutPath,
                       const BaseString& stderrPath) {
    return frame(GroupName, TY_WIDE("DeleteFilesInList"), [&] {
        CommandLogs logs(stdoutPath, stderrPath, DeleteTitle);
        bool result =
            runReporting(logs, DeleteErrorPrefix, [&] { return deleteListed(fileList, logs); });
        logs.close();
        return result;
    });
}

} // namespace CopyPkgFiles

namespace {
struct DeleteArguments {
    BaseString fileList, stdoutPath, stderrPath;
};

DeleteArguments deleteArguments(int argc, char** argv) {
    CParseCmdLine arguments(argc, argv);
    DeleteArguments a;
    BaseString name, value;
    for (unsigned i = 0; arguments.GetArgument(i, name, value); ++i) {
        if (name == CopyPkgFiles::ArgFilelist)
            a.fileList = value;
        else if (name == CopyPkgFiles::ArgStdout)
            a.stdoutPath = value;
        else if (name == CopyPkgFiles::ArgStderr)
            a.stderrPath = value;
    }
    return a;
}
} // namespace

bool deletefiles(int argc, char** argv) {
    return frameDropping(CopyPkgFiles::GroupName, TY_WIDE("deletefiles"), [&] {
        DeleteArguments a = deleteArguments(argc, argv);
        return CopyPkgFiles::DeleteFilesInList(a.fileList, a.stdoutPath, a.stderrPath);
    });
}

void plandeletefiles(int argc, char** argv, std::vector<PlannedFile>& files) {
    frame(CopyPkgFiles::GroupName, TY_WIDE("plandeletefiles"), [&] {
        DeleteArguments a = deleteArguments(argc, argv);
        if (a.fileList.isEmpty())
            return;
        BaseString listPath = kxFileName(a.fileList.text(), false).GetCanonicalName();
        std::vector<BaseString> paths;
        CopyPkgFiles::readCopyList(listPath, paths);
        // A path listed twice is deleted once.
        std::set<std::basic_string<WideChar>> seen;
        for (const BaseString& path : paths) {
            if (!seen.insert(std::basic_string<WideChar>(path.text(), path.length())).second)
                continue;
            PlannedFile file;
            file.to = path;
            platform::FileStatus status;
            file.exists =
                platform::wstat(path.text(), status) == 0 || platform::isLink(path.text());
            files.push_back(file);
        }
    });
}

} // namespace tessaly
