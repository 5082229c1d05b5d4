#pragma once
// The skin: PNG pictures in the folder "gfx" beside the program, which the
// user may replace, and the images made from them at start; and the cover art
// of the folder that plays (cover.jpg, folder.jpg, other usual names, a
// picture in the first track, else the music icon),
// with its fading reflection.
//
// Every picture is loaded at the screen's PixelScale: gfx/NAME is drawn for
// scale 1, gfx/Kx/NAME for scale K (2 to 4); the pictures that the design
// gives a hi-res version of keep it beside the scale-1 file under its own
// name ("pv...", stvtopbar.png for the header art), taken at scale 2 when
// gfx/2x has none. A scale without its own drawing gets the one of the
// nearest scale below, enlarged. A missing or undecodable file leaves its
// image empty: it draws nothing and measures 0 x 0. Main thread only.

#include "graphics/DisplayOutput.h"
#include "graphics/Surface.h"
#include "platform/DataFolder.h"
#include "ui/Layout.h"
#include "ui/ProgramState.h"

#include "TolvoVersion.h"

#include <string>
#include <string_view>
#include <vector>

namespace tolvo {

// The largest scale the skin has drawings for (gfx/4x).
inline constexpr int32_t MaxSkinSetScale = 4;

inline constexpr std::u16string_view BannerText = u" tolvo v" TOLVO_VERSION " by Drelm";

struct Skin {
    Surface headerArt; // source of the three bars below, never drawn itself
    Surface play, pause, forward, backward, pressed, repeat, shuffle;
    Surface cornerButtons; // pubuttons.png: "back" x 0..36, "list" x 37..69
    Surface musicBig, musicSmall; // pmusic.png fitted into CoverSize and ThumbnailSize
    Surface playingMarker, pausedMarker;
    Surface volumeFull, volumeEmpty, volumeKnob;
    Surface progressFull, progressEmpty;
    Surface trackListBackground; // pabg.png
    Surface listBackground; // pbg.png
    Surface browseButtons; // stbutton.png: frames 0 normal, 1 pressed, 2 "up"
    Surface subfolderArrow; // subbutton.png
    Surface statusIcons; // system.png

    Surface headerStrip; // ScreenWidth x HeaderHeight
    Surface controlBarArt; // ScreenWidth x 50 * PixelScale
    Surface buttonBarArt; // ScreenWidth x 75 * PixelScale
    Surface banner; // the credit line

    int32_t scale = 1; // the PixelScale the pictures were loaded for
    int32_t buttonWidth = 0; // logical: stbutton.png width / 3
    int32_t buttonHeight = 0;

    // A picture's pixel size in logical units.
    int32_t Logical(int32_t pixels) const { return pixels / scale; }

    ColourObject black, lightGrey, blue;
};

// The host folder of the skin: programFolder/gfx.
std::string SkinFolder(const std::string& programFolder);

// Loads every skin file from the host folder for the metrics' PixelScale,
// makes the derived images and the brushes. Called again after a display
// reset, when the scale or the screen size changed.
void LoadSkin(
    Skin& skin, const DisplayOutput* display, const DisplayMetrics& metrics, const std::string& folder, bool debug);

// The sizes of the skin images the layout needs; the labels are the caller's.
LayoutSources SkinLayoutSources(const Skin& skin);

struct CoverArt {
    Surface big; // fitted into the CoverSize square
    Surface small; // fitted into the ThumbnailSize square
    Surface reflection; // of the big cover, or of the big music icon
    int32_t xPx = 0;
    int32_t yPx = 0;
    int32_t reflectionYPx = 0;
    bool found = false;
};

// The cover picture's path for a folder (device path; "" or "\" is the
// root): "folder\cover.jpg" when that file can be opened, else
// "folder\folder.jpg". False when the path would be longer than MaxPath - 1 units.
bool CoverCandidate(std::u16string_view folder, std::u16string& path, bool debug);

// The cover files of a folder in the order they are tried: the candidate
// above (with folder.jpg after cover.jpg), then every file of the folder
// named cover, folder, front or album with .jpg, .jpeg or .png, in that
// order, letters in any case. Empty when the paths would be too long.
std::vector<std::u16string> CoverFiles(std::u16string_view folder, bool debug);

// Finds, loads and places the cover of a folder: the first of its cover
// files (above) that loads, else the picture embedded in its first track
// (engine/Formats.h: ReadFilePicture),
// in the order the album lists them. Without a usable one the big music icon
// takes its place. The picture stands centred, its bottom
// 50 logical units above the screen's bottom (at y 0 when it is too tall),
// on a screen taller than the design's shape as high as on the design's
// screen, with its reflection right below it. Returns the cover-found flag.
bool LookUpCover(
    CoverArt& cover, const Skin& skin, const DisplayMetrics& metrics, std::u16string_view folder, bool debug);

} // namespace tolvo
