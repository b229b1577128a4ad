// deletefiles: removes the files that a copy list names.
#include "filecommands/CommandLogs.h"
#include "filecommands/CopyPkgFiles.h"
#include "filecommands/FileCommands.h"
#include "host/Blanks.h"
#include "host/Frame.h"
#include "host/platform.h"
#include "tessaly/util.h"

#include <cerrno>

namespace tessaly {
namespace CopyPkgFiles {

namespace {
const WideChar* const DeleteTitle = TY_WIDE("\nDelete Files\n");
const WideChar* const MissingValueFormat = TY_WIDE("%ls: Missing required argument value (%ls)\n");
const WideChar* const FileListFormat = TY_WIDE("File list: %ls\n");
const WideChar* const DeletedFormat = TY_WIDE("Deleted %ls\n");
const WideChar* const NotFoundFormat = TY_WIDE("Not found: %ls\n");
const WideChar* const FailedDeleteFormat = TY_WIDE("%ls: Failed to delete %ls (%ls)\n");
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

bool deleteListed(const BaseString& fileList, CommandLogs& logs) {
    if (fileList.isEmpty()) {
        writeLog(logs.err(), MissingValueFormat, DeleteErrorPrefix, ArgFilelist);
        return false;
    }
    BaseString listPath = kxFileName(fileList.text(), false).GetCanonicalName();
    writeLog(logs.out(), FileListFormat, listPath.text());

    bool result = true;
    kxFile list;
    // A missing list reads as empty (nothing was copied); one that is there but cannot be read
    // is a failure, or its files would silently stay.
    bool opened = list.Open(listPath.text(), kxFile::ModeRead, kxFile::EncodingText, true);
    if (!opened && kxFile::DoesPathExist(listPath.text())) {
        writeLog(logs.err(), FailedReadListFormat, DeleteErrorPrefix, listPath.text());
        result = false;
    }
    BaseString line;
    while (opened && readListLine(list, line)) {
        BaseString path = trimBlanks(line);
        if (path.isEmpty())
            continue;
        platform::setErrno(0);
        platform::FileStatus status;
        if (platform::wstat(path.text(), status) == 0 && kxFile::Delete(path.text())) {
            writeLog(logs.out(), DeletedFormat, path.text());
        } else if (platform::lastErrno() == ENOENT) {
            writeLog(logs.out(), NotFoundFormat, path.text());
        } else {
            BaseString reason;
            util::GetLastErrorMsg(reason);
            writeLog(logs.err(), FailedDeleteFormat, DeleteErrorPrefix, path.text(), reason.text());
            result = false;
        }
    }
    writeLog(logs.out(), LineFeed);
    list.Close();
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

bool deletefiles(int argc, char** argv) {
    return frameDropping(CopyPkgFiles::GroupName, TY_WIDE("deletefiles"), [&] {
        CParseCmdLine arguments(argc, argv);
        BaseString fileList, stdoutPath, stderrPath, name, value;
        for (unsigned i = 0; arguments.GetArgument(i, name, value); ++i) {
            if (name == CopyPkgFiles::ArgFilelist)
                fileList = value;
            else if (name == CopyPkgFiles::ArgStdout)
                stdoutPath = value;
            else if (name == CopyPkgFiles::ArgStderr)
                stderrPath = value;
        }
        return CopyPkgFiles::DeleteFilesInList(fileList, stdoutPath, stderrPath);
    });
}

} // namespace tessaly
