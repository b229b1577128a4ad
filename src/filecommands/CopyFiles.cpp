// copyfiles: copies files by specification and records each copy in a copy list.
#include "filecommands/CommandLogs.h"
#include "filecommands/CopyPkgFiles.h"
#include "filecommands/FileCommands.h"
#include "host/Faults.h"
#include "host/Frame.h"
#include "host/Path.h"
#include "host/TempNames.h"
#include "host/platform.h"
#include "tessaly/util.h"

#include <cerrno>
#include <set>
#include <string>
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
const WideChar* const FailedCopyFormat = TY_WIDE("%ls: Failed to copy %ls to %ls (%ls)\n");
const WideChar* const KeptFormat =
    TY_WIDE("Keeping %ls, which the package did not put there, as %ls\n");
const WideChar* const FailedKeepFormat =
    TY_WIDE("%ls: Failed to keep %ls as %ls (%ls); it is not replaced\n");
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

// Copies into a fresh temporary file beside the target and renames that over it, so a copy that
// fails part-way (a full disk) leaves the old target or nothing, never a partial file.
bool copyIntoPlace(const BaseString& from, const BaseString& to) {
    BaseString temporary;
    bool copied = false;
    for (int attempt = 0; attempt < 100 && !copied; ++attempt) {
        temporary = tempnames::temporaryPathBeside(to.text());
        copied = kxFile::CopyFileW(from.text(), temporary.text(), true);
        if (!copied && platform::lastErrno() != EEXIST)
            break;
    }
    if (!copied)
        return false; // nothing of this call's stays: a partial copy is removed by the copy
    // The copy's writes count as writes of the target.
    bool ok = false;
    try {
        if (host::Faults::shouldFail(host::FileOp::Write, to.text()))
            platform::setErrno(EIO);
        else
            ok = kxFile::Rename(temporary.text(), to.text());
    } catch (...) {
        platform::removeFile(temporary.text()); // out of memory half way: no copy stays behind
        throw;
    }
    if (!ok) {
        int saved = platform::lastErrno();
        kxFile::Delete(temporary.text());
        platform::setErrno(saved);
    }
    return ok;
}

// Keeps a file the package did not put at to under the library's kept name beside it, before the
// copy replaces it: a second name for the same file where the file system has them (to stays as
// it is until the rename), else a copy. The matching delete puts it back. A kept file already
// there that is not to itself belongs to another copy: nothing is kept over it.
bool keepForeignFile(const BaseString& to, const BaseString& kept) {
    platform::FileStatus status;
    if (platform::wstat(kept.text(), status) == 0 || platform::isLink(kept.text())) {
        if (sameFile(to, kept))
            return true; // left by an earlier run that stopped before recording to
        platform::setErrno(EEXIST);
        return false;
    }
    return platform::hardLink(to.text(), kept.text()) || copyIntoPlace(to, kept);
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
    bool planning = false; // a dry run: no destination folder is made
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
        if (!trail.planning && !isFolder(destination)) {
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

// The files that spec yields, relative to its folder, as they would be copied into destination.
bool collectCopies(const BaseString& spec, const BaseString& destination, bool recursive,
                   kxFile* out, kxFile* err, bool planning, Array<BaseString>& entries) {
    FolderTrail trail;
    trail.planning = planning;
    trail.hasDestination = identify(destination, trail.destination);
    return collectDeep(0, spec, destination, out, err, recursive, entries, trail);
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
    if (!collectCopies(spec, destination, recursive, logs.out(), logs.err(), false, entries))
        return false;
    writeLog(logs.out(), CountFormat, static_cast<int>(entries.getSize()));
    if (entries.isEmpty())
        return true;

    // What the list already records was put there by this package; anything else at a
    // destination is someone else's and is kept.
    std::set<std::basic_string<WideChar>> recorded;
    {
        std::vector<BaseString> paths;
        readCopyList(listPath, paths);
        for (const BaseString& p : paths)
            recorded.insert(std::basic_string<WideChar>(p.text(), p.length()));
    }
    // A copy that the list does not record would never be deleted again: each file is recorded,
    // durably, before it appears, and without the list nothing is copied.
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
        // One look at the target settles the usual case, nothing there: then it is neither the
        // source nor anyone's file.
        const bool present = platform::entryExists(to.text());
        // Copying a file onto itself would empty it, and the list would then name the original.
        if (present && sameFile(from, to)) {
            writeLog(logs.err(), OntoItselfFormat, CopyErrorPrefix, from.text());
            result = false;
            continue;
        }
        const std::basic_string<WideChar> key(to.text(), to.length());
        const bool ours = recorded.count(key) > 0;
        const bool foreign = present && !ours;
        BaseString kept;
        if (foreign) {
            kept = tempnames::keptPathBeside(to.text());
            if (!keepForeignFile(to, kept)) {
                BaseString reason = platform::lastErrorText();
                writeLog(logs.err(), FailedKeepFormat, CopyErrorPrefix, to.text(), kept.text(),
                         reason.text());
                result = false;
                continue;
            }
            writeLog(logs.out(), KeptFormat, to.text(), kept.text());
        }
        // Recorded on every copy, as the list always was; the delete handles a path once.
        bool written = list.WriteFormatted(CopyListLineFormat, to.text()) && list.Flush();
        if (!written) {
            // Not recorded: the kept name goes again, the file at to was never touched.
            if (foreign)
                kxFile::Delete(kept.text());
            writeLog(logs.err(), FailedWriteListFormat, CopyErrorPrefix, listPath.text());
            result = false;
            break;
        }
        recorded.insert(key);
        if (!copyIntoPlace(from, to)) {
            BaseString reason = platform::lastErrorText();
            writeLog(logs.err(), FailedCopyFormat, CopyErrorPrefix, from.text(), to.text(),
                     reason.isEmpty() ? UnknownReason : reason.text());
            result = false;
            continue;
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

namespace {
struct CopyArguments {
    BaseString sources, destdir, copylist, stdoutPath, stderrPath;
    bool recursive = false;
};

CopyArguments copyArguments(int argc, char** argv) {
    using namespace CopyPkgFiles;
    CParseCmdLine arguments(argc, argv);
    CopyArguments a;
    BaseString name, value;
    for (unsigned i = 0; arguments.GetArgument(i, name, value); ++i) {
        if (name == ArgSources)
            a.sources = value;
        else if (name == ArgDestdir)
            a.destdir = value;
        else if (name == ArgCopylist)
            a.copylist = value;
        else if (name == ArgStdout)
            a.stdoutPath = value;
        else if (name == ArgStderr)
            a.stderrPath = value;
        else if (name == RecursiveOption)
            a.recursive = true;
    }
    return a;
}
} // namespace

bool copyfiles(int argc, char** argv) {
    using namespace CopyPkgFiles;
    return frameDropping(GroupName, TY_WIDE("copyfiles"), [&] {
        CopyArguments a = copyArguments(argc, argv);
        return CopyFilesBySpec(a.sources, a.destdir, a.copylist, a.stdoutPath, a.stderrPath,
                               a.recursive);
    });
}

void plancopyfiles(int argc, char** argv, std::vector<PlannedFile>& files) {
    using namespace CopyPkgFiles;
    frame(GroupName, TY_WIDE("plancopyfiles"), [&] {
        CopyArguments a = copyArguments(argc, argv);
        if (a.sources.isEmpty() || a.destdir.isEmpty() || a.copylist.isEmpty())
            return; // the copy itself fails on it, copying nothing
        BaseString destination = kxFileName(a.destdir.text(), false).GetCanonicalName();
        BaseString spec = normalisedSpec(a.sources);
        Array<BaseString> entries;
        if (!collectCopies(spec, destination, a.recursive, nullptr, nullptr, true, entries))
            return;
        BaseString prefix = folderPrefix(spec);
        for (const BaseString& entry : entries) {
            PlannedFile file;
            file.from = prefix + entry;
            file.to = joined(destination, entry);
            platform::FileStatus status;
            file.exists =
                platform::wstat(file.to.text(), status) == 0 || platform::isLink(file.to.text());
            files.push_back(file);
        }
    });
}

} // namespace tessaly
