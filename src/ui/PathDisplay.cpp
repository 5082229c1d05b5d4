/*
 * Turns a device path into the text shown on screen and shortens such a text to fit a box. The
 * one-argument DisplayPath finds the home folder and hands over to the two-argument form, which
 * does the replacing. ShortenDisplayPath works on that result, since it looks for '/' and a
 * leading "~/".
 */
#include "ui/PathDisplay.h"

#include "platform/Paths.h"

#include <algorithm>

namespace tolvo {

std::u16string DisplayPath(std::u16string_view devicePath)
{
    std::u16string home;
    const std::string host = HomeFolder();
    if (host.empty() || host == "/" || !HostToDevicePath(host, home))
        home.clear();
    return DisplayPath(devicePath, home);
}

std::u16string DisplayPath(std::u16string_view devicePath, std::u16string_view homeDevicePath)
{
    while (homeDevicePath.size() > 1 && homeDevicePath.back() == u'\\')
        homeDevicePath.remove_suffix(1);
    std::u16string shown;
    // The prefix must end at a separator or at the path's end: with home "\home\me",
    // "\home\me\Music" becomes "~/Music" but "\home\mel" stays whole.
    const bool underHome = homeDevicePath.size() > 1 && devicePath.substr(0, homeDevicePath.size()) == homeDevicePath
        && (devicePath.size() == homeDevicePath.size() || devicePath[homeDevicePath.size()] == u'\\');
    if (underHome) {
        shown = u"~";
        devicePath.remove_prefix(homeDevicePath.size());
    }
    shown += devicePath;
    std::replace(shown.begin(), shown.end(), u'\\', u'/');
    if (shown.empty())
        shown = u"/";
    return shown;
}

bool ShortenDisplayPath(std::u16string_view displayPath, int dropped, std::u16string& shorter)
{
    if (dropped <= 0) {
        shorter.assign(displayPath);
        return true;
    }
    // The names start after "~/" or "/".
    const size_t start = displayPath.substr(0, 2) == u"~/" ? 2 : (displayPath.substr(0, 1) == u"/" ? 1 : 0);
    size_t cut = start;
    // "~/Music/Rock/Live" with 2 dropped: cut goes from 2 to 8 to 13, giving "~/…/Live".
    for (int k = 0; k < dropped; ++k) {
        const size_t slash = displayPath.find(u'/', cut);
        if (slash == std::u16string_view::npos)
            return false;
        cut = slash + 1;
    }
    // A trailing slash can leave no name after the cut.
    if (cut >= displayPath.size())
        return false;
    shorter.assign(displayPath.substr(0, start));
    shorter += u"\u2026/";
    shorter += displayPath.substr(cut);
    return true;
}

} // namespace tolvo
