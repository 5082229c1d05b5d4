/*
 * Turns the words of the command line into a flat list of entries to play. ExpandInputs sorts each
 * input into stdin, address, playlist, folder or plain file; playlists and folders go through
 * their own expanders, which append to the one shared list, so input order is kept. A folder
 * inside a playlist takes the same path as one named directly. Failures are printed where they are
 * found, and only a yes or no travels back up to be counted.
 */
#include "Inputs.h"

#include "Options.h"
#include "Printable.h"
#include "StreamPlay.h"
#include "engine/Formats.h"
#include "platform/File.h"
#include "platform/Unicode.h"
#include "sources/Playlist.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace tolvo::play {
namespace {

namespace fs = std::filesystem;

char16_t LowerAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// The album screen's order: unit by unit, ASCII letters lower-cased, on the
// path as the program writes it (with '\' between folders).
bool AlbumOrder(const std::u16string& a, const std::u16string& b)
{
    // Paths that differ only in case compare as equal here, which is why the caller sorts stably.
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(), [](char16_t x, char16_t y) { return LowerAscii(x) < LowerAscii(y); });
}

// The music files below `folder` (a host path) as paths relative to it,
// with '\' between folders. Hidden folders (a name starting with '.') and
// links to folders are not entered, as on the album screen.
void ScanMusic(const std::string& folder, const std::u16string& relative, std::vector<std::u16string>& found)
{
    std::vector<DirectoryEntry> entries;
    // A folder that cannot be listed adds nothing, and the scan goes on with its siblings.
    if (!ListHostDirectory(folder, entries))
        return;
    for (const DirectoryEntry& entry : entries) {
        const std::u16string path = relative.empty() ? entry.name : relative + u"\\" + entry.name;
        // The hidden flag is checked for folders only; a music file whose own name starts with '.'
        // is still taken.
        if (entry.isDirectory) {
            if (!entry.isHidden)
                ScanMusic(folder + "/" + ToUtf8(entry.name), path, found);
        } else if (PlayableExtensionLength(entry.name) > 0) {
            found.push_back(path);
        }
    }
}

// An empty folder stands for the working directory, so the name stays relative instead of becoming
// "/name".
std::string Joined(const std::string& folder, const std::string& name)
{
    return folder.empty() || folder.ends_with('/') ? folder + name : folder + "/" + name;
}

bool ExpandFolder(const std::string& folder, std::vector<Entry>& out)
{
    std::vector<std::u16string> found;
    ScanMusic(folder, u"", found);
    // Sorting comes before the separators change, because '\' and '/' sort differently: "a1.mp3"
    // comes before "a\x.mp3", but would come after "a/x.mp3".
    std::stable_sort(found.begin(), found.end(), AlbumOrder);
    for (std::u16string& relative : found) {
        std::replace(relative.begin(), relative.end(), u'\\', u'/');
        const std::string path = Joined(folder, ToUtf8(relative));
        out.push_back({ PrintableText(path), path, false });
    }
    if (found.empty())
        PrintError(PrintableText(folder) + ": no music in this folder (nor below it)");
    return !found.empty();
}

// Why a playlist file cannot be read, in one line.
std::string PlaylistReadError(const std::string& input, int error)
{
    switch (error) {
    case EISDIR:
        return input + ": a folder, not a playlist file";
    case EINVAL:
        return input + ": not a regular file (a FIFO or a device): not read as a playlist";
    case EFBIG:
        return input + ": larger than " + std::to_string(MaxPlaylistBytes / 1024) + " KiB, too large for a playlist";
    default:
        return input + ": " + std::strerror(error);
    }
}

// A local path an entry names: "file://" addresses decoded, '\' of a list
// written on Windows turned into '/', relative to the playlist's folder.
std::string EntryPath(std::string written, const std::string& playlistFolder)
{
    if (written.starts_with("file://")) {
        std::string decoded;
        for (size_t at = 7; at < written.size(); ++at) {
            if (written[at] == '%' && at + 2 < written.size()
                && std::isxdigit(static_cast<unsigned char>(written[at + 1]))
                && std::isxdigit(static_cast<unsigned char>(written[at + 2]))) {
                decoded.push_back(static_cast<char>(std::stoi(written.substr(at + 1, 2), nullptr, 16)));
                at += 2;
            } else {
                decoded.push_back(written[at]);
            }
        }
        // "file://host/path": only the local host's paths are files here.
        written = decoded.starts_with('/') ? decoded : decoded.substr(std::min(decoded.find('/'), decoded.size()));
    }
    // An entry that already has a '/' keeps its '\', which is an ordinary character in a host file
    // name.
    if (written.find('/') == std::string::npos)
        std::replace(written.begin(), written.end(), '\\', '/');
    return written.starts_with('/') ? written : Joined(playlistFolder, written);
}

bool ExpandPlaylist(const std::string& input, std::vector<Entry>& out)
{
    std::string text;
    int error = 0;
    if (!ReadHostFile(input, MaxPlaylistBytes, text, error)) {
        PrintError(PlaylistReadError(PrintableText(input), error));
        return false;
    }
    // Empty for a bare "list.m3u", which leaves its entries relative to the working directory.
    const std::string folder = fs::path(input).parent_path().string();
    bool any = false;
    for (const std::u16string& written : PlaylistEntries(text, PlaylistKindOf(FromUtf8(input)))) {
        const std::string entry = ToUtf8(written);
        if (IsUrl(entry)) {
            out.push_back({ PrintableText(entry), entry, true });
            any = true;
            continue;
        }
        const std::string path = EntryPath(entry, folder);
        std::error_code code;
        // With an error code passed in, a path that does not exist gives false instead of an
        // exception, and falls through to the file case.
        if (fs::is_directory(path, code)) {
            // The call stands left of ||, so the folder is expanded even when an earlier entry has
            // already set `any`.
            any = ExpandFolder(path, out) || any;
        } else if (IsPlaylist(path)) {
            // Nested lists are not opened, so two playlists that name each other cannot loop.
            PrintError(
                PrintableText(input) + ": " + PrintableText(path) + " is a playlist inside a playlist, not played");
        } else {
            // Whether the file exists is not checked here; a missing one still counts as something
            // to play.
            out.push_back({ PrintableText(path), path, false });
            any = true;
        }
    }
    if (!any)
        PrintError(PrintableText(input) + ": the playlist names nothing to play");
    return any;
}

} // namespace

std::vector<Entry> ExpandInputs(const std::vector<std::string>& inputs, const std::string& stdinPath, int& refused)
{
    std::vector<Entry> entries;
    refused = 0;
    for (const std::string& input : inputs) {
        std::error_code code;
        bool given = true;
        // The order of the tests matters: a folder that passes IsPlaylist is treated as a playlist
        // and refused, not scanned for music.
        if (input == "-")
            entries.push_back({ input, stdinPath, false });
        else if (IsUrl(input))
            entries.push_back({ PrintableText(input), input, true });
        else if (IsPlaylist(input))
            given = ExpandPlaylist(input, entries);
        else if (fs::is_directory(input, code))
            given = ExpandFolder(input, entries);
        else
            entries.push_back({ PrintableText(input), input, false });
        if (!given)
            ++refused;
    }
    return entries;
}

} // namespace tolvo::play
