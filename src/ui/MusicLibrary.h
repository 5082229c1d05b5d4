#pragma once
// The music library: no database, only the file system seen through four
// lists of device paths, each sorted by CompareNoCase.
//
//   FolderList  entry 0 is the browsed folder itself (the heading), then its
//               visible subfolders as "\name";
//   AlbumList   every music file below the album folder, recursively;
//   Playlist    a copy of the AlbumList taken when a track is picked;
//   TrackList   the music files directly in the current track's folder.
//
// Music files are those the engine plays (any case), and station playlists
// (.pls, .m3u, .m3u8: internet radio, ui/Station) are rows beside them in
// the AlbumList and the TrackList. A visible folder is a
// directory whose name does not start with '.'. Symbolic links are never
// descended into (a linked folder could loop); a linked music file is listed.
// Every name is listed: one that is not UTF-8 keeps its bytes as escapes in
// its device path (it opens by its own name) and is shown as ShownText reads
// it. A composed path longer than MaxPath - 1 units is skipped with a log
// line, never cut short (a cut path could name another file).
// A folder that cannot be listed (missing, removed, no access) adds nothing.
//
// Main thread only; the title thread reads the AlbumList while a pass runs,
// and the owner waits for the pass to end before rebuilding it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo {

class Player;

using PathList = std::vector<std::u16string>;

enum class ScreenState : uint8_t { Folders = 0, Album = 1, NowPlaying = 2 };

// True for a name that ends in the extension of a format the engine plays
// (.mp3, .mp2, .ogg, .wav and every extension a loaded decoder plug-in
// declares: engine/Formats.h), letters in any case.
bool IsMusicFile(std::u16string_view name);

// a sorts before b: position by position, ASCII letters lower-cased; a prefix
// sorts before the longer string; equal strings do not sort before each other.
bool CompareNoCase(std::u16string_view a, std::u16string_view b);
// Stable sort by CompareNoCase (names that differ only in case keep their
// order) of the entries from index `from` on.
void SortNoCase(PathList& list, size_t from = 0);

// folder + "\" + name into `path`; false when the result would be longer
// than MaxPath - 1 units.
bool JoinPath(std::u16string_view folder, std::u16string_view name, std::u16string& path);
// A subfolder's path: "\name" under the root "\", else folder + "\" + name.
bool SubfolderPath(std::u16string_view folder, std::u16string_view name, std::u16string& path);

// The path cut at its last backslash standing at position 2 or later; empty
// when there is none (the root).
std::u16string FolderOf(std::u16string_view path);
// The parent folder: cut at the last backslash, the root "\" when that is
// the first character (the root's parent is the root).
std::u16string ParentFolder(std::u16string_view path);
// The title shown for a file without a tag title: the text after the last
// backslash at position 2 or later, without its playable extension (the
// last 4 units when it has none); empty when there is no such backslash.
std::u16string DerivedTitle(std::u16string_view path);
// The text of a list row: the part after the last backslash (the whole path
// when it has none).
std::u16string_view FileNameOf(std::u16string_view path);

// Seconds as "m:ss", with a leading '-' for negative values.
std::u16string FormatTime(int32_t seconds);

// The most negative scroll offset (logical units) of a list of `count` rows
// of rowHeight pixels: logicalHeight / 2 - count * rowHeight / pixelScale,
// or 0 when fewer than screenHeight / rowHeight - 2 rows are listed.
int32_t ListScrollLimit(
    int32_t count, int32_t rowHeight, int32_t pixelScale, int32_t logicalHeight, int32_t screenHeight);

// Appends to `list` every music file found below `folder`, recursively;
// returns how many were appended.
int32_t ScanMusicRecursive(std::u16string_view folder, PathList& list, bool debug);
// Appends the music files directly in `folder`; returns how many.
int32_t ScanMusicFlat(std::u16string_view folder, PathList& list);
// Whether the folder holds at least one visible subfolder.
bool HasSubfolders(std::u16string_view path, bool debug);

// The title and duration text of a file, read through the tag reader.
struct TitleAndDuration {
    std::u16string title; // the tag title, else DerivedTitle (at most MaxPath - 1 units)
    std::u16string duration; // FormatTime of the duration in whole seconds
};
// Opens the path in the tag reader, reads the title and the duration, closes
// it (a station's duration stays empty). False (nothing read) without a tag
// reader.
bool ReadTitleAndDuration(Player* tagReader, std::u16string_view path, TitleAndDuration& result);

struct MusicLibrary {
    PathList FolderList;
    PathList AlbumList;
    PathList Playlist;
    PathList TrackList;
    int32_t ScrollOffset = 0; // logical units; negative scrolls the list up
    int32_t ScrollLimit = 0;
    int32_t SavedAlbumScrollLimit = 0;
    int32_t TrackListLimit = 0;
    bool debug = false; // diagnostic lines ("f:%s", "s:%s", ...)

    int32_t FolderCount() const { return static_cast<int32_t>(FolderList.size()); }
    int32_t AlbumCount() const { return static_cast<int32_t>(AlbumList.size()); }

    // Rebuilds the FolderList for browsePath: the heading, then the sorted
    // visible subfolders.
    void LoadFolderEntries(std::u16string_view browsePath);
    // Rebuilds the AlbumList for albumPath (recursive scan, sorted).
    void LoadAlbumEntries(std::u16string_view albumPath);
    // Rebuilds the TrackList for the folder of currentPath (no recursion,
    // sorted); returns the index of currentPath in it (compared without
    // regard to case), or 0 with atFirst, or -1 when it is not listed.
    int32_t LoadTrackEntries(std::u16string_view currentPath, bool atFirst);
};

} // namespace tolvo
