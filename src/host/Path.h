// Path syntax, written once per style. The library keeps Windows-style paths on every host; this
// module is the only code that takes them apart, and it holds the mapping between them and
// native POSIX paths.
//
// Windows style:
//   separators   "\" and "/"
//   drive        "C:"                      (a letter and a colon)
//   network      "\\server\share"
//   verbatim     "\\?\C:\..." and "\\?\UNC\server\share\..."
//   rooted       a separator after the volume, or at the start when there is none
//   quotes       a path may arrive wrapped in double quotes (a log path that holds a blank)
// POSIX style:
//   separator    "/"; no volume; rooted when it starts with "/"
#pragma once

#include "tessaly/BaseString.h"

#include <cstddef>
#include <string>

namespace tessaly {
namespace path {

enum class Style { Windows, Posix };

enum class VolumeKind {
    None,            // no volume: "\x", "x", "/x"
    Drive,           // "C:"
    Network,         // "\\server\share"
    VerbatimDrive,   // "\\?\C:"
    VerbatimNetwork, // "\\?\UNC\server\share"
};

// The start of a path: the volume and whether a root separator follows it.
struct Root {
    VolumeKind kind = VolumeKind::None;
    WideChar drive = 0;   // the letter of a drive volume, as written
    size_t volumeEnd = 0; // code units of the volume ("C:" 2, "\\srv\share" 11)
    size_t end = 0;       // code units of the whole root: the volume and its separator
    bool rooted = false;  // a separator follows the volume (or starts a path without one)
    size_t serverBegin = 0, serverEnd = 0; // network volumes: the server name
    size_t shareBegin = 0, shareEnd = 0;   // and the share name (empty when missing)
};

// The style of the host's own paths, those the operating system and native programs read.
Style nativeStyle();

bool isSeparator(WideChar c, Style style = Style::Windows);
WideChar preferredSeparator(Style style = Style::Windows);
bool isDriveLetter(WideChar c);

Root parseRoot(const WideChar* path, Style style = Style::Windows);
// Relative unless it has a volume or starts with a separator ("C:x" is not relative).
bool isRelative(const WideChar* path, Style style = Style::Windows);
// Names a place without the current folder: begins with "\", or is a drive followed by a
// separator or nothing. A leading "/" does not count: on a command line it starts a switch.
bool isAbsoluteWord(const WideChar* path);
// A drive and nothing else ("C:").
bool isDriveOnly(const WideChar* path);
// The root in its canonical Windows spelling: "C:\", "\\server\share", "\\?\C:\", "\".
// Empty for a relative path.
BaseString canonicalRoot(const WideChar* path, const Root& root);
// Index of the last separator, BaseString::npos when there is none.
size_t lastSeparator(const WideChar* path, Style style = Style::Windows);
// True when a file name (one part of a path, length units) is one that Windows opens as a device
// in every folder, letter case ignored: its base (the text before its first dot, less trailing
// blanks) is CON, PRN, AUX, NUL, COM1 to COM9 or LPT1 to LPT9 (also with the superscript digits
// 1 to 3), CONIN$ or CONOUT$. "nul.txt" and "Com1 .log" are devices too.
bool isDeviceName(const WideChar* name, size_t length);
// True when some part of path is a device name.
bool hasDevicePart(const WideChar* path);

// Every "/" a backslash, then each pair of backslashes one, except in a path that begins with a
// pair (a network path keeps its "\\server"). A null path stays null.
void normalizeSeparators(BaseString& path);
// The server root in the one spelling every path of an operation derives from, made absolute
// with resolve (the host's absolutePath) where the host would read it against a current folder:
//   "\\?\C:\x" and "\\?\UNC\srv\share\x" lose the verbatim prefix, so that the "/" of later
//     parts and a doubled separator read as they do in every other path;
//   "C:" alone is the drive's root "C:\";
//   "C:x" (drive-relative) is resolved: against that drive's current folder on Windows, against
//     the drive's root where drives are mapped folders (driveRelativeFromRoot);
//   "x" (relative) is resolved against the current folder.
// Anything else is returned as it is.
BaseString absoluteRoot(const WideChar* path, BaseString (*resolve)(const WideChar*),
                        bool driveRelativeFromRoot);

// The path less one pair of surrounding double quotes (a lone leading quote is dropped too).
BaseString unquoted(const BaseString& path);

// Windows-style library path -> POSIX path, as wide text: quotes removed, a drive replaced by
// its mapped folder (an unmapped drive is dropped, so "C:\srv" is "/srv"), verbatim prefixes
// removed, every backslash a "/". "\\server\share" becomes "//server/share".
BaseString windowsToPosix(const WideChar* path);
// True when windowsToPosix would change nothing but the separators: no surrounding quote, no
// volume. Nearly every path the library forms from a native server root is such a path.
bool mapsBySeparatorsOnly(const WideChar* path);
// POSIX path -> library path: every "/" a backslash ("/srv/x" is "\srv\x").
BaseString posixToWindows(const WideChar* path);

} // namespace path
} // namespace tessaly
