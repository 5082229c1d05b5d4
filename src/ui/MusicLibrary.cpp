/*
 * Finds music files, stations and folders on the disk and turns them into the sorted lists the
 * screens show. The Load methods each clear one list, fill it from directory listings and sort it
 * without regard to ASCII case. Paths are built by JoinPath or SubfolderPath, which refuse those
 * over the length limit, and the scans log and skip such entries. The remaining functions take
 * paths apart, format times, read a file's title and duration through a player, and compute how
 * far a list scrolls.
 */
#include "ui/MusicLibrary.h"

#include "engine/Formats.h"
#include "engine/Player.h"
#include "metadata/TrackInfo.h"
#include "platform/File.h"
#include "platform/Log.h"
#include "platform/Types.h"
#include "platform/Unicode.h"
#include "ui/Station.h"

#include <algorithm>
#include <cstdlib>

namespace tolvo {

namespace {

constexpr size_t MaxPathUnits = static_cast<size_t>(MaxPath - 1);

// Folds only A to Z; other letters compare by their code unit, so an accented capital differs from
// its small form.
char16_t LowerAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c; }

bool IsRoot(std::u16string_view folder) { return folder == u"\\"; }

// The folder to list: an empty folder (FolderOf of a file in the root) is the root.
std::u16string_view ListedFolder(std::u16string_view folder) { return folder.empty() ? u"\\" : folder; }

bool ListFolder(std::u16string_view folder, std::vector<DirectoryEntry>& entries)
{
    return ListDirectory(ListedFolder(folder), entries);
}

// Equal when neither sorts before the other, so it agrees with the order the lists are sorted in.
bool EqualNoCase(std::u16string_view a, std::u16string_view b) { return !CompareNoCase(a, b) && !CompareNoCase(b, a); }

bool IsVisibleFolder(const DirectoryEntry& entry) { return entry.isDirectory && !entry.isHidden; }

// Nothing on the disk is left out silently: a name whose path would be too
// long for the program is named in the log.
void LogSkipped(std::u16string_view folder, std::u16string_view name)
{
    Log(u"left out, path too long: %s\\%s", folder, name);
}

// The last backslash at position 2 or later, or npos.
size_t LastSeparatorFromTwo(std::u16string_view path)
{
    const size_t slash = path.rfind(u'\\');
    return slash != std::u16string_view::npos && slash >= 2 ? slash : std::u16string_view::npos;
}

} // namespace

bool IsMusicFile(std::u16string_view name) { return PlayableExtensionLength(name) > 0; }

// A strict order, as std::stable_sort requires: equal names are not less than each other, and a
// name sorts before a longer one that begins with it.
bool CompareNoCase(std::u16string_view a, std::u16string_view b)
{
    const size_t common = std::min(a.size(), b.size());
    for (size_t k = 0; k < common; ++k) {
        const char16_t x = LowerAscii(a[k]);
        const char16_t y = LowerAscii(b[k]);
        if (x != y)
            return x < y;
    }
    return a.size() < b.size();
}

void SortNoCase(PathList& list, size_t from)
{
    // A start beyond the end is cut to the size and sorts nothing. Names that differ only in case
    // keep the order they had.
    std::stable_sort(list.begin() + static_cast<std::ptrdiff_t>(std::min(from, list.size())), list.end(),
        [](const std::u16string& a, const std::u16string& b) { return CompareNoCase(a, b); });
}

bool JoinPath(std::u16string_view folder, std::u16string_view name, std::u16string& path)
{
    // The 1 is the backslash between the two. On failure path keeps its old content.
    if (folder.size() + 1 + name.size() > MaxPathUnits)
        return false;
    path.assign(folder);
    path += u'\\';
    path += name;
    return true;
}

bool SubfolderPath(std::u16string_view folder, std::u16string_view name, std::u16string& path)
{
    // The root is already a backslash; joining it as it stands would double the separator. An
    // empty folder gives "\name".
    return JoinPath(IsRoot(folder) ? std::u16string_view {} : folder, name, path);
}

// "\music\a.mp3" gives "\music". A file directly in the root gives an empty string, which
// ListedFolder reads as the root.
std::u16string FolderOf(std::u16string_view path)
{
    const size_t slash = LastSeparatorFromTwo(path);
    return slash == std::u16string_view::npos ? std::u16string {} : std::u16string(path.substr(0, slash));
}

std::u16string ParentFolder(std::u16string_view path)
{
    // Unlike FolderOf, this answers a folder in the root with the root itself: "\music" gives "\",
    // and so does "\".
    const size_t slash = path.rfind(u'\\');
    if (slash == std::u16string_view::npos || slash == 0)
        return u"\\";
    return std::u16string(path.substr(0, slash));
}

std::u16string DerivedTitle(std::u16string_view path)
{
    const size_t slash = LastSeparatorFromTwo(path);
    if (slash == std::u16string_view::npos)
        return {};
    const std::u16string_view name = path.substr(slash + 1);
    const size_t playable = PlayableExtensionLength(name);
    const size_t station = StationExtensionLength(name);
    // A playable extension is preferred, then a station's; failing both, the last four characters
    // are taken off, so "song.abc" becomes "song". A name no longer than its extension gives an
    // empty title.
    const size_t extension = playable > 0 ? playable : station > 0 ? station : 4;
    return name.size() <= extension ? std::u16string {} : std::u16string(name.substr(0, name.size() - extension));
}

std::u16string_view FileNameOf(std::u16string_view path)
{
    const size_t slash = path.rfind(u'\\');
    return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

std::u16string FormatTime(int32_t seconds)
{
    const int64_t s = seconds;
    const int64_t minutes = std::llabs(s / 60);
    const int64_t rest = std::llabs(s % 60);
    // The sign is taken from the whole value because the minutes may be 0: -5 gives "-0:05" and
    // -75 gives "-1:15".
    std::u16string text = s < 0 ? u"-" : u"";
    text += FromUtf8(std::to_string(minutes));
    text += rest < 10 ? u":0" : u":";
    text += FromUtf8(std::to_string(rest));
    return text;
}

// rowHeight and screenHeight are in pixels, logicalHeight and the result in logical units.
int32_t ListScrollLimit(
    int32_t count, int32_t rowHeight, int32_t pixelScale, int32_t logicalHeight, int32_t screenHeight)
{
    if (rowHeight <= 0 || pixelScale <= 0)
        return 0;
    // A list at least two rows short of filling the screen does not scroll: at 800 pixels and rows
    // of 56, that is fewer than 12 rows.
    if (count < screenHeight / rowHeight - 2)
        return 0;
    // At the limit the list's end stands half a screen below the place where its first row starts.
    // 100 rows of 56 at scale 2 and logical height 400 give 200 - 2800 = -2600.
    const int64_t limit = int64_t { logicalHeight } / 2 - int64_t { count } * rowHeight / pixelScale;
    return static_cast<int32_t>(std::max<int64_t>(limit, INT32_MIN));
}

namespace {

// The music files of a folder into the list, and with `recurse` those of its
// visible subfolders too; returns how many were appended.
int32_t ScanMusic(std::u16string_view folder, PathList& list, bool debug, bool recurse)
{
    std::vector<DirectoryEntry> entries;
    // A folder that cannot be listed adds nothing; the scan of its parent goes on with the next
    // entry.
    if (!ListFolder(folder, entries))
        return 0;
    int32_t count = 0;
    // Each level of the recursion needs its own path, because folder is a view of the caller's and
    // must not change while this level runs.
    std::u16string path;
    for (const DirectoryEntry& entry : entries) {
        const bool music = IsMusicFile(entry.name) || IsStationFile(entry.name); // stations are rows too
        // The name test comes first, so music files and stations pass with or without recursion;
        // hidden folders are never entered.
        if (!music && !(recurse && IsVisibleFolder(entry)))
            continue;
        if (!(music ? JoinPath(folder, entry.name, path) : SubfolderPath(folder, entry.name, path))) {
            LogSkipped(folder, entry.name);
            continue;
        }
        if (debug)
            Log(music ? u"f:%s" : u"s:%s", path);
        if (music) {
            list.push_back(path);
            ++count;
        } else {
            count += ScanMusic(path, list, debug, recurse);
        }
    }
    return count;
}

} // namespace

int32_t ScanMusicRecursive(std::u16string_view folder, PathList& list, bool debug)
{
    return ScanMusic(folder, list, debug, true);
}

int32_t ScanMusicFlat(std::u16string_view folder, PathList& list) { return ScanMusic(folder, list, false, false); }

bool HasSubfolders(std::u16string_view path, bool debug)
{
    if (debug)
        Log(u"check subfolder:%s|%s", path, IsRoot(path) ? std::u16string(u"\\*") : std::u16string(path) + u"\\*");
    std::vector<DirectoryEntry> entries;
    // A folder that cannot be listed counts as having none, and the search stops at the first
    // visible one.
    const bool found = ListFolder(path, entries) && std::any_of(entries.begin(), entries.end(), IsVisibleFolder);
    if (debug)
        Log(u"%d", found ? 1 : 0);
    return found;
}

bool ReadTitleAndDuration(Player* tagReader, std::u16string_view path, TitleAndDuration& result)
{
    // Emptied before the null test, so a false return never leaves an earlier track's title or
    // duration in the result.
    result = {};
    if (tagReader == nullptr)
        return false;
    // A view need not end in a zero, which a plain character pointer passed to Open needs to mark
    // its end.
    const std::u16string terminated(path);
    tagReader->Open(terminated.c_str());
    TrackInfo info;
    tagReader->GetTrackInfo(info);
    // Stops at the first zero, or after TrackTextLength units if the array is full and has none.
    result.title.assign(info.title, std::find(info.title, info.title + TrackTextLength, u'\0'));
    if (result.title.empty())
        result.title = DerivedTitle(path);
    if (result.title.size() > MaxPathUnits)
        result.title.resize(MaxPathUnits);
    // The division drops the fraction of a second: 61999 shows as "1:01". For a station, duration
    // stays empty.
    if (!IsStationFile(path)) // a station has no length
        result.duration = FormatTime(tagReader->GetDuration() / 1000);
    tagReader->Close();
    return true;
}

void MusicLibrary::LoadFolderEntries(std::u16string_view browsePath)
{
    FolderList.clear();
    FolderList.emplace_back(browsePath); // the heading stays in front
    std::vector<DirectoryEntry> entries;
    if (ListFolder(browsePath, entries)) {
        for (const DirectoryEntry& entry : entries) {
            if (!IsVisibleFolder(entry))
                continue;
            // The stored entry is "\name"; the folder it names must fit the limit too.
            std::u16string full;
            if (!SubfolderPath(browsePath, entry.name, full)) {
                LogSkipped(browsePath, entry.name);
                continue;
            }
            FolderList.push_back(u"\\" + entry.name);
        }
    }
    // Starts at 1 to keep the heading at index 0. A folder that could not be listed leaves just
    // the heading.
    SortNoCase(FolderList, 1);
}

void MusicLibrary::LoadAlbumEntries(std::u16string_view albumPath)
{
    AlbumList.clear();
    ScanMusicRecursive(albumPath, AlbumList, debug);
    // Whole paths are compared, not titles, so a folder's files sort by their location first.
    SortNoCase(AlbumList);
}

// Lists the folder of currentPath without its subfolders and returns the index of currentPath in
// it, or -1 if it is not there. With atFirst the answer is 0 without a search, even for an empty
// list.
int32_t MusicLibrary::LoadTrackEntries(std::u16string_view currentPath, bool atFirst)
{
    TrackList.clear();
    ScanMusicFlat(FolderOf(currentPath), TrackList);
    // Sorted before the search, since the index returned refers to the sorted list.
    SortNoCase(TrackList);
    if (atFirst)
        return 0;
    for (size_t k = 0; k < TrackList.size(); ++k) {
        const std::u16string& entry = TrackList[k];
        // Case is ignored because the given path may be written differently from the name the disk
        // reports.
        if (EqualNoCase(entry, currentPath))
            return static_cast<int32_t>(k);
    }
    return -1;
}

} // namespace tolvo
