// copyfiles: copies files by specification and records each copy in a copy list.
#include "filecommands/CommandLogs.h"
#include "filecommands/CopyPkgFiles.h"
#include "filecommands/FileCommands.h"
#include "host/Frame.h"
#include "host/platform.h"
#include "tessaly/util.h"

#include <utility>
#include <vector>

namespace tessaly {
namespace CopyPkgFiles {

namespace {
const WideChar* const CopyTitle = TY_WIDE("\nCopy Files\n");
const WideChar* const MissingValuesFormat =
    TY_WIDE("%ls: Missing required argument values (%ls, %ls, %ls)\n");
const WideChar* const SpecificationFormat = TY_WIDE("Copy source specification: %ls\n");
const WideChar* const DestinationFormat = TY_WIDE("Destination directory: %ls\n");
const WideChar* const CopyListFormat = TY_WIDE("Copy list file: %ls\n");
const WideChar* const CountFormat = TY_WIDE("Number of files to copy: %d\n");
const WideChar* const CopyFormat = TY_WIDE("Copy %ls -> %ls\n");
const WideChar* const CopyListLineFormat = TY_WIDE("%ls\n");
const WideChar* const FailedCopyFormat = TY_WIDE("%ls: Failed to copy %ls to %ls\n");
const WideChar* const FailedOpenListFormat = TY_WIDE("%ls: Failed to open copy list %ls\n");
const WideChar* const FailedWriteListFormat = TY_WIDE("%ls: Failed to write copy list %ls\n");
const WideChar* const CreatingFormat = TY_WIDE("Creating directory %ls\n");
const WideChar* const FailedCreateFormat =
    TY_WIDE("ERROR: %ls::CollectDeepFiles: Failed to create directory %ls\n");
const WideChar* const CycleFormat =
    TY_WIDE("Skipping %ls: the folder link leads back to a folder being copied\n");
const WideChar* const NotFoundFormat = TY_WIDE("Not found: %ls (%ls)");
const WideChar* const UnknownReason = TY_WIDE("unknown");
const WideChar* const RecursiveOption = TY_WIDE("recursive");
const WideChar* const VersionControlFolder = TY_WIDE("CVS");
const WideChar* const AllFiles = TY_WIDE("*");
const WideChar* const ThisFolder = TY_WIDE(".");

bool isSeparator(WideChar c) {
    return c == '\\' || c == '/';
}

bool hasWildcard(const BaseString& spec) {
    return spec.find(WideChar('*')) != BaseString::npos ||
           spec.find(WideChar('?')) != BaseString::npos;
}

bool isFolder(const BaseString& path) {
    platform::FileStatus status;
    return platform::wstat(path.text(), status) == 0 && (status.mode & platform::ModeFolder);
}

// The folder part of a specification with its separator ("C:\a\" for "C:\a\*"); empty for a bare
// name, which then stays relative instead of becoming a path below the root.
BaseString folderPrefix(const BaseString& spec) {
    BaseString folder;
    if (!kxFileName::ExtractPathname(spec.text(), folder))
        return BaseString(TY_WIDE(""));
    folder.append(PATHSEP);
    return folder;
}

// folder + separator + name, without doubling a separator that folder already ends with.
BaseString joined(const BaseString& folder, const BaseString& name) {
    BaseString path = folder;
    if (!path.isEmpty() && !isSeparator(path[path.length() - 1]))
        path.append(PATHSEP);
    path.append(name);
    return path;
}

// "C:\a\dir\" names the folder C:\a\dir; a root stays as it is.
BaseString withoutTrailingSeparators(const BaseString& spec) {
    BaseString s = spec;
    while (s.length() > 1 && isSeparator(s[s.length() - 1]) && !(s.length() == 3 && s.at(1) == ':'))
        s.truncate(s.length() - 1);
    return s;
}

// The folders on the way from the top of a walk down to the current folder, by identity (device
// and inode, or volume and file index), so that a folder link leading back up is not walked
// again and again.
struct FolderTrail {
    typedef std::pair<unsigned long long, unsigned long long> Identity;
    static bool identify(const BaseString& folder, Identity& id) {
        return platform::folderIdentity(folder.text(), id.first, id.second);
    }
    bool contains(const Identity& id) const {
        for (const Identity& e : ids)
            if (e == id)
                return true;
        return false;
    }
    std::vector<Identity> ids;
};

// Holds one folder on the trail for a scope.
class TrailStep {
public:
    TrailStep(FolderTrail& trail, const FolderTrail::Identity* id) : m_trail(trail), m_on(id) {
        if (m_on)
            m_trail.ids.push_back(*id);
    }
    ~TrailStep() {
        if (m_on)
            m_trail.ids.pop_back();
    }
    TrailStep(const TrailStep&) = delete;
    TrailStep& operator=(const TrailStep&) = delete;

private:
    FolderTrail& m_trail;
    bool m_on;
};

bool collectDeep(int depth, const BaseString& spec, const BaseString& destination, kxFile* out,
                 kxFile* err, bool recursive, Array<BaseString>& list, FolderTrail& trail) {
    return frame(GroupName, TY_WIDE("CollectDeepFiles"), [&] {
        // A file in the way of the destination is no destination.
        if (!isFolder(destination)) {
            writeLog(out, CreatingFormat, destination.text());
            if (!kxFile::MakeDirectory(destination.text())) {
                writeLog(err, FailedCreateFormat, GroupName, destination.text());
                return false;
            }
        }
        Array<BaseString> subfolders;
        ExpandSources(subfolders, spec, list, depth == 0);
        if (!recursive)
            return true;

        BaseString prefix = folderPrefix(spec);
        FolderTrail::Identity here;
        bool known = depth == 0 && trail.identify(prefix + ThisFolder, here);
        TrailStep top(trail, known ? &here : nullptr);

        for (const BaseString& name : subfolders) {
            if (util::strcmpAdvanced(name.text(), VersionControlFolder, 1) == 0)
                continue;
            BaseString folder = prefix + name;
            FolderTrail::Identity id;
            bool identified = trail.identify(folder, id);
            if (identified && trail.contains(id)) {
                writeLog(out, CycleFormat, folder.text());
                continue;
            }
            TrailStep step(trail, identified ? &id : nullptr);
            size_t before = list.getSize();
            if (!collectDeep(depth + 1, joined(folder, AllFiles), joined(destination, name), out,
                             err, recursive, list, trail))
                return false;
            for (size_t i = before; i < list.getSize(); ++i)
                list[i] = joined(name, list[i]);
        }
        return true;
    });
}

bool copyBySpec(const BaseString& sources, const BaseString& destdir, const BaseString& copylist,
                bool recursive, CommandLogs& logs) {
    if (sources.isEmpty() || destdir.isEmpty() || copylist.isEmpty()) {
        writeLog(logs.err(), MissingValuesFormat, CopyErrorPrefix, ArgSources, ArgDestdir,
                 ArgCopylist);
        return false;
    }
    kxFileName name(copylist.text(), false);
    BaseString listPath = name.GetCanonicalName();
    BaseString listFolder;
    kxFileName::ExtractPathname(listPath.text(), listFolder);
    kxFile::MakeDirectory(listFolder.text());
    name.SetName(destdir.text(), false);
    BaseString destination = name.GetCanonicalName();
    kxFile::MakeDirectory(destination.text());

    writeLog(logs.out(), SpecificationFormat, sources.text());
    writeLog(logs.out(), DestinationFormat, destination.text());
    writeLog(logs.out(), CopyListFormat, listPath.text());

    BaseString spec = withoutTrailingSeparators(sources);
    Array<BaseString> entries;
    if (!CollectDeepFiles(0, spec, destination, logs.out(), logs.err(), recursive, entries))
        return false;
    writeLog(logs.out(), CountFormat, static_cast<int>(entries.getSize()));
    if (entries.isEmpty())
        return true;

    // A copy that the list does not record would never be deleted again: without the list,
    // nothing is copied.
    kxFile list;
    if (!list.Open(listPath.text(), kxFile::ModeAppend, kxFile::EncodingText, true)) {
        writeLog(logs.err(), FailedOpenListFormat, CopyErrorPrefix, listPath.text());
        return false;
    }
    bool result = true;
    BaseString prefix = folderPrefix(spec);
    for (const BaseString& entry : entries) {
        BaseString from = prefix + entry;
        BaseString to = joined(destination, entry);
        writeLog(logs.out(), CopyFormat, from.text(), to.text());
        if (!kxFile::CopyFileW(from.text(), to.text())) {
            writeLog(logs.err(), FailedCopyFormat, CopyErrorPrefix, from.text(), to.text());
            result = false;
            continue;
        }
        if (!list.WriteFormatted(CopyListLineFormat, to.text())) {
            writeLog(logs.err(), FailedWriteListFormat, CopyErrorPrefix, listPath.text());
            result = false;
            break;
        }
    }
    writeLog(logs.out(), LineFeed);
    if (!list.Close() && result) {
        writeLog(logs.err(), FailedWriteListFormat, CopyErrorPrefix, listPath.text());
        result = false;
    }
    return result;
}
} // namespace

bool CollectDeepFiles(int depth, const BaseString& spec, const BaseString& destination, kxFile* out,
                      kxFile* err, bool recursive, Array<BaseString>& list) {
    FolderTrail trail;
    return collectDeep(depth, spec, destination, out, err, recursive, list, trail);
}

void ExpandSources(Array<BaseString>& subfolders, const BaseString& spec, Array<BaseString>& list,
                   bool reset) {
    frame(GroupName, TY_WIDE("ExpandSources"), [&] {
        if (reset) {
            list.clear();
            subfolders.clear();
        }
        if (!hasWildcard(spec)) {
            BaseString last;
            kxFileName::ExtractFilename(spec.text(), last);
            platform::FileStatus status;
            if (platform::wstat(spec.text(), status) != 0) {
                BaseString reason;
                if (!util::GetLastErrorMsg(reason))
                    reason = UnknownReason;
                throw Exception(NotFoundFormat, spec.text(), reason.text());
            }
            if (status.mode & platform::ModeFolder)
                subfolders.add(last);
            else
                list.add(last);
            return;
        }
        kxDirectoryIterator listing(spec.text(), 1);
        kxDirectoryItem item;
        while (listing.GetNextItem(item)) {
            if (!item.IsFolder())
                list.add(item.GetName());
            else if (item.GetName().at(0) != '.')
                subfolders.add(item.GetName());
        }
    });
}

bool CopyFilesBySpec(const BaseString& sources, const BaseString& destdir,
                     const BaseString& copylist, const BaseString& stdoutPath,
                     const BaseString& stderrPath, bool recursive) {
    return frame(GroupName, TY_WIDE("CopyFilesBySpec"), [&] {
        CommandLogs logs(stdoutPath, stderrPath, CopyTitle);
        bool result = runReporting(logs, CopyErrorPrefix, [&] {
            return copyBySpec(sources, destdir, copylist, recursive, logs);
        });
        logs.close();
        return result;
    });
}

} // namespace CopyPkgFiles

bool copyfiles(int argc, char** argv) {
    using namespace CopyPkgFiles;
    return frameDropping(GroupName, TY_WIDE("copyfiles"), [&] {
        CParseCmdLine arguments(argc, argv);
        BaseString sources, destdir, copylist, stdoutPath, stderrPath, name, value;
        bool recursive = false;
        for (unsigned i = 0; arguments.GetArgument(i, name, value); ++i) {
            if (name == ArgSources)
                sources = value;
            else if (name == ArgDestdir)
                destdir = value;
            else if (name == ArgCopylist)
                copylist = value;
            else if (name == ArgStdout)
                stdoutPath = value;
            else if (name == ArgStderr)
                stderrPath = value;
            else if (name == RecursiveOption)
                recursive = true;
        }
        return CopyFilesBySpec(sources, destdir, copylist, stdoutPath, stderrPath, recursive);
    });
}

} // namespace tessaly
