/*
 * Builds the list of places from host paths and finds the folder that "up" leads to.
 * SystemPlaceSources gathers the host paths, and ListPlaces turns them into device paths.
 * FolderAbove compares folders with that list exactly, so it relies on the trimmed form ListPlaces
 * stores.
 */
#include "ui/Places.h"

#include "device/StorageCard.h"
#include "platform/File.h"
#include "platform/Paths.h"
#include "ui/MusicLibrary.h"

#include <algorithm>

namespace tolvo {

namespace {

// `folder` is `place` or lies below it.
bool Within(std::u16string_view folder, std::u16string_view place)
{
    // The root already ends in the separator, so the test below would fail for "\Music", where it
    // finds 'M' at index 1.
    if (place == u"\\")
        return true;
    return folder.substr(0, place.size()) == place && (folder.size() == place.size() || folder[place.size()] == u'\\');
}

} // namespace

PlaceSources SystemPlaceSources() { return { MusicFolder(), RemovableMediaBases(), HomeFolder() }; }

std::vector<std::u16string> ListPlaces(const PlaceSources& sources)
{
    std::vector<std::u16string> places;
    const auto add = [&](const std::string& host) {
        std::u16string device;
        if (host.empty() || !HostToDevicePath(host, device) || device == u"\\" || !IsDirectoryPath(device))
            return;
        // Trimmed before the search, so that "\Music\" and "\Music" count as one place.
        while (device.size() > 1 && device.back() == u'\\')
            device.pop_back();
        if (std::find(places.begin(), places.end(), device) == places.end())
            places.push_back(device);
    };
    add(sources.musicFolder);
    for (const std::string& base : sources.mediaBases) {
        std::u16string device;
        std::vector<DirectoryEntry> entries;
        if (!HostToDevicePath(base, device) || !ListDirectory(device, entries))
            continue;
        std::vector<std::u16string> media;
        for (const DirectoryEntry& entry : entries) {
            std::u16string path;
            if (entry.isDirectory && !entry.isHidden && SubfolderPath(device, entry.name, path))
                media.push_back(path);
        }
        // Sorted within one base only; the bases keep their own order.
        SortNoCase(media);
        for (const std::u16string& medium : media) {
            std::string host;
            if (DeviceToHostPath(medium, host))
                add(host);
        }
    }
    add(sources.home);
    return places;
}

std::u16string FolderAbove(std::u16string_view folder, const std::vector<std::u16string>& places)
{
    // Tested before the parent, so a music folder inside the home folder leads to the places and
    // not to the home folder.
    if (IsPlacesPath(folder) || std::find(places.begin(), places.end(), folder) != places.end())
        return u"\\";
    const std::u16string parent = ParentFolder(folder);
    const bool inPlace
        = std::any_of(places.begin(), places.end(), [&](const std::u16string& place) { return Within(parent, place); });
    return inPlace ? parent : u"\\";
}

} // namespace tolvo
