// copyfiles: copies files by specification and records each copy in a copy list.
#include "filecommands/CommandLogs.h"
#include "filecommands/CopyPkgFiles.h"
#include "filecommands/FileCommands.h"
#include "host/Faults.h"
#include "host/Frame.h"
#include "host/Path.h"
#include "host/platform.h"
#include "tessaly/util.h"

#include <atomic>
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
const WideChar* const DestinationInsideFormat =
    TY_WIDE("Skipping %ls: it is the destination folder\n");
const WideChar* const OntoItselfFormat = TY_WIDE("%ls: Refusing to copy %ls onto itself\n");
const WideChar* const TemporarySuffix = TY_WIDE(".~copy");
const WideChar* const NotFoundFormat = TY_WIDE("Not found: %ls (%ls)");
const WideChar* const UnknownReason = TY_WIDE("unknown");
const WideChar* const RecursiveOption = TY_WIDE("recursive");
const WideChar* const VersionControlFolder = TY_WIDE("CVS");
const WideChar* const AllFiles = TY_WIDE("*");
const WideChar* const ThisFolder = TY_WIDE(".");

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

// folder + separator + name, without doubling a separator that folder already ends with; an
// empty name is the folder itself.
BaseString joined(const BaseString& folder, const BaseString& name) {
    BaseString path = folder;
    if (name.isEmpty())
        return path;
    if (!path.isEmpty() && !path::isSeparator(path[path.length() - 1]))
        path.append(PATHSEP);
    path.append(name);
    return path;
}

bool endsWithSeparator(const BaseString& s) {
    return !s.isEmpty() && path::isSeparator(s[s.length() - 1]);
}

// A drive and its root separator and nothing else ("C:\").
bool isDriveRoot(const BaseString& s) {
    path::Root root = path::parseRoot(s.text());
    return root.kind == path::VolumeKind::Drive && root.rooted && root.end == s.length();
}

// "C:\a\dir\" names the folder C:\a\dir; a root stays as it is.
BaseString withoutTrailingSeparators(const BaseString& spec) {
    BaseString s = spec;
    while (s.length() > 1 && endsWithSeparator(s) && !isDriveRoot(s))
        s.truncate(s.length() - 1);
    return s;
}

// A folder given with trailing separators ("C:\a\src\\") keeps exactly one: its last part is
// then empty and stands for the folder's contents, which go into the destination itself.
BaseString normalisedSpec(const BaseString& sources) {
    BaseString spec = withoutTrailingSeparators(sources);
    if (endsWithSeparator(sources) && !endsWithSeparator(spec))
        spec.append(PATHSEP);
    return spec;
}

// The identity of a file or folder (device and inode, or volume and file index): two spellings
// or a link name the same file exactly when their identities are equal.
typedef std::pair<unsigned long long, unsigned long long> Identity;
bool identify(const BaseString& path, Identity& id) {
    return platform::folderIdentity(path.text(), id.first, id.second);
}

// True when from and to are one file, by whatever spelling or link.
bool sameFile(const BaseString& from, const BaseString& to) {
    Identity a, b;
    return identify(from, a) && identify(to, b) && a == b;
}

// Copies into a file beside the target and renames that over it, so a copy that fails part-way
// (a full disk) leaves the old target or nothing, never a partial file.
bool copyIntoPlace(const BaseString& from, const BaseString& to) {
    static std::atomic<unsigned long> counter{0};
    BaseString temporary = to;
    temporary.append(TemporarySuffix);
    temporary.append(BaseString::number(static_cast<long long>(platform::processId())));
    temporary.append(WideChar('-'));
    temporary.append(BaseString::number(static_cast<long long>(++counter)));
    // The copy's writes count as writes of the target.
    bool ok = false;
    try {
        ok = kxFile::CopyFileW(from.text(), temporary.text()) &&
             !host::Faults::shouldFail(host::FileOp::Write, to.text()) &&
             kxFile::Rename(temporary.text(), to.text());
    } catch (...) {
        platform::removeFile(temporary.text()); // out of memory half way: no copy stays behind
        throw;
    }
    if (!ok)
        kxFile::Delete(temporary.text());
    return ok;
}

// The folders on the way from the top of a walk down to the current folder, by identity (device
// and inode, or volume and file index), so that a folder link leading back up is not walked
// again and again.
struct FolderTrail {
    bool contains(const Identity& id) const {
        for (const Identity& e : ids)
            if (e == id)
                return true;
        return false;
    }
    std::vector<Identity> ids;
    // The destination folder: a walk never descends into it, or a copy into a subfolder of its
    // own source would copy itself again and again.
    bool hasDestination = false;
    Identity destination;
};

// Holds one folder on the trail for a scope.
class TrailStep {
public:
    TrailStep(FolderTrail& trail, const Identity* id) : m_trail(trail), m_on(id) {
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
        Identity here;
        bool known = depth == 0 && identify(prefix + ThisFolder, here);
        TrailStep top(trail, known ? &here : nullptr);

        for (const BaseString& name : subfolders) {
            if (util::strcmpAdvanced(name.text(), VersionControlFolder, 1) == 0)
                continue;
            // An empty name is the source folder itself, already on the trail.
            BaseString folder = prefix + name;
            Identity id;
            bool identified = identify(folder, id);
            if (identified && trail.hasDestination && id == trail.destination) {
                writeLog(out, DestinationInsideFormat, folder.text());
                continue;
            }
            if (identified && !name.isEmpty() && trail.contains(id)) {
                writeLog(out, CycleFormat, folder.text());
                continue;
            }
            TrailStep step(trail, identified && !name.isEmpty() ? &id : nullptr);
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

    BaseString spec = normalisedSpec(sources);
    Array<BaseString> entries;
    FolderTrail trail;
    trail.hasDestination = identify(destination, trail.destination);
    if (!collectDeep(0, spec, destination, logs.out(), logs.err(), recursive, entries, trail))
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
        // Copying a file onto itself would empty it, and the list would then name the original.
        if (sameFile(from, to)) {
            writeLog(logs.err(), OntoItselfFormat, CopyErrorPrefix, from.text());
            result = false;
            continue;
        }
        // A new file that the list cannot record is taken away again; one that replaced a file
        // already there stays, as that file would have.
        const bool existed = kxFile::DoesPathExist(to.text());
        if (!copyIntoPlace(from, to)) {
            writeLog(logs.err(), FailedCopyFormat, CopyErrorPrefix, from.text(), to.text());
            result = false;
            continue;
        }
        bool recorded = false;
        try {
            recorded = list.WriteFormatted(CopyListLineFormat, to.text());
        } catch (...) {
            if (!existed)
                platform::removeFile(to.text());
            throw;
        }
        if (!recorded) {
            if (!existed)
                platform::removeFile(to.text());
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
            // A trailing separator leaves the last part empty: the folder's contents.
            BaseString last;
            kxFileName::ExtractFilename(spec.text(), last);
            platform::FileStatus status;
            if (platform::wstat(withoutTrailingSeparators(spec).text(), status) != 0 ||
                (last.isEmpty() && !(status.mode & platform::ModeFolder))) {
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
