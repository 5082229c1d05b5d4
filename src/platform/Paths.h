#pragma once
// Device paths and the host file system.
//
// The program names files with device paths: "\a\b", UTF-16, at most
// MaxPath - 1 (259) units. They map to host paths under a root (default "/"):
// "\a\b" <-> "<root>/a/b". Text crosses to the bytes of file names only
// here, at the edge.
//
// Also the program's own folder and the XDG folders it keeps its files in.
// Every function here may be called from any thread.

#include "platform/Unicode.h"

#include <string>
#include <string_view>

namespace tolvo {

// Maps "\a\b" to "<root>/a/b"; "\" alone maps to the root itself. Returns
// false (and leaves `host` empty) for a path longer than 259 units, one not
// starting with '\', an empty name ("\a\\b"), a name "." or "..", a name
// holding '/' or NUL, or a lone surrogate that is no name escape
// (platform/Unicode: the escapes give back the name's own bytes). A single
// trailing '\' is accepted.
bool DeviceToHostPath(std::u16string_view device, std::string& host);

// The reverse: an absolute host path under the root maps to its device path.
// Returns false for a relative path, one outside the root, or a result longer
// than 259 units. A name that is not UTF-8 or holds '\' keeps its bytes as
// escapes (HostNameToDevice).
bool HostToDevicePath(std::string_view host, std::u16string& device);

// Sets the root device paths live under (tests use a temporary folder).
// A trailing '/' is dropped; an empty root means "/".
void SetPathRoot(std::string root);
std::string PathRoot();

// The folder holding the running executable (readlink /proc/self/exe),
// without a trailing '/'. Empty when the system does not tell.
std::string ProgramFolder();

// The user's home: $HOME, else the password database. Empty if neither.
std::string HomeFolder();

// The XDG base folders, without "tolvo" appended and without a trailing '/':
// $XDG_CONFIG_HOME (else ~/.config), $XDG_STATE_HOME (else ~/.local/state).
// Relative values in the variables are ignored, as the XDG rules say.
std::string ConfigHome();
std::string StateHome();

// $XDG_RUNTIME_DIR when set and absolute; otherwise /run/user/<uid> when it
// exists, else a private /tmp/runtime-<uid> (empty if that is not ours and
// 0700). Callers create their own 0700 subfolder in it.
std::string RuntimeDir();

// The user's music folder: $XDG_MUSIC_DIR, else the XDG_MUSIC_DIR line of
// <config>/user-dirs.dirs, else ~/Music.
std::string MusicFolder();

// The folder part of a host path: "/a/b" -> "/a", "/a" -> "/", "a" -> ".".
std::string ParentFolder(const std::string& path);

// Creates `path` as a 0700 folder of ours (its parents too), or checks an
// existing one is exactly that (not a link, our owner; access for others is
// taken away). False otherwise.
bool MakePrivateDirectory(const std::string& path);

// Creates `path` and its missing parents with `mode`. True when it exists as
// a directory afterwards.
bool MakeDirectories(const std::string& path, unsigned mode = 0700);

} // namespace tolvo
