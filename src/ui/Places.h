#pragma once
// The top of the folder screen: instead of the file system's root, the
// places that hold music. They are the music folder, every removable medium
// (a storage card, a USB stick) the desktop has mounted for the user, and
// the home folder: those that exist and a device path can name, in that
// order, each once. The places screen is the folder screen of the root
// device path "\"; "up" from a place, or from a folder outside every place,
// leads there. Main thread.

#include <string>
#include <string_view>
#include <vector>

namespace tolvo {

// Where the places come from, as host paths.
struct PlaceSources {
    std::string musicFolder;
    std::vector<std::string> mediaBases; // each of their subfolders is a medium
    std::string home;
};

// The system's: MusicFolder(), /media/$USER and /run/media/$USER, HomeFolder().
PlaceSources SystemPlaceSources();

// The places as device paths.
std::vector<std::u16string> ListPlaces(const PlaceSources& sources);

// The folder screen of this path shows the places.
inline bool IsPlacesPath(std::u16string_view browsePath) { return browsePath == u"\\"; }

// The folder one up from `folder`: its parent, unless `folder` is one of the
// places or its parent lies in none of them: then the places.
std::u16string FolderAbove(std::u16string_view folder, const std::vector<std::u16string>& places);

} // namespace tolvo
