#pragma once
// The storage card of this machine: the first removable medium the desktop
// has mounted for the user, offered as the registry value the settings read
// (the "Folder" value of the first storage card's machine key).

#include "platform/Registry.h"

#include <span>
#include <string>
#include <vector>

namespace tolvo {

// Installs the local-machine providers of this system: the storage cards'
// "Folder" (the first mounted medium under /media/$USER or /run/media/$USER,
// see FirstMediumFolder).
void InstallSystemProviders(Registry& registry);

// The folders the desktop mounts the user's removable media in:
// /media/$USER and /run/media/$USER (none without a user name).
std::vector<std::string> RemovableMediaBases();

// The first folder, by name, right inside the first of `bases` that holds
// one that a device path can name, as that device path without its leading
// '\' (the form the storage card's "Folder" value has). False when none.
bool FirstMediumFolder(std::span<const std::string> bases, std::u16string& folder);

} // namespace tolvo
