#pragma once
// Folder paths as the user reads them on screen. Inside, the program names
// files with device paths ("\home\me\Music\Harbour Lights"); the screens show
// the same place with slashes and the home folder as "~"
// ("~/Music/Harbour Lights"). Stored paths and settings keep the device form.
// Any thread.

#include <string>
#include <string_view>

namespace tolvo {

// The user's form of a device path: the home folder (the device path of
// HomeFolder(), when it has one) as "~", every '\' as '/'.
std::u16string DisplayPath(std::u16string_view devicePath);
// The same with the home folder's device path given (empty: none).
std::u16string DisplayPath(std::u16string_view devicePath, std::u16string_view homeDevicePath);

// A shorter form of a display path for a box it does not fit: its first
// `dropped` folders (after "~" or the leading '/') replaced by "…". Returns
// the path itself for 0, and false (leaving `shorter` alone) when fewer
// than dropped + 1 names remain.
bool ShortenDisplayPath(std::u16string_view displayPath, int dropped, std::u16string& shorter);

} // namespace tolvo
