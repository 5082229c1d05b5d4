#pragma once
// Where the program's own files (the skin's gfx/, lang.ini, the demo album)
// are found: beside the executable, as in a build folder or an unpacked
// archive, or in ../share/tolvo, as installed under a prefix (bin/tolvo
// with share/tolvo/).

#include <string>

namespace tolvo {

// The skin's pictures are in this subfolder of the program's files.
inline constexpr const char* SkinFolderName = "gfx";

// The folder of the program's files for an executable in `programFolder`:
// the program folder itself when it holds the skin folder, else
// <parent>/share/tolvo when that holds it, else the program folder (so that
// a missing skin is reported where the program looked first). Empty for an
// empty program folder.
std::string ProgramDataFolder(const std::string& programFolder);

} // namespace tolvo
