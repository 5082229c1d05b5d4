/*
 * Fills the skin's images from a table of file names and finds, loads and places a folder's cover.
 * LoadSkin also derives the bars, the banner and the button size, so SkinLayoutSources has sizes
 * to report only after it. LookUpCover tries a cover file, then an embedded picture, then the big
 * music icon, which must be loaded by then. Whichever is used, PlaceCover sets its position and
 * makes its reflection.
 */
#include "ui/Skin.h"

#include "graphics/Image.h"
#include "graphics/Text.h"
#include "metadata/EmbeddedPicture.h"
#include "platform/File.h"
#include "platform/Log.h"
#include "ui/MusicLibrary.h"

#include <algorithm>

namespace tolvo {

namespace {

constexpr uint32_t BannerColour = 0xC8C8C8;
constexpr int32_t BannerWeight = 400;

// The pointer to member lets one loop in LoadSkin fill every image: a new skin picture needs a
// Surface in Skin and a row in the table.
struct SkinFile {
    Surface Skin::*image;
    const char* highName; // at scale 2
    const char* lowName;  // at scale 1
};

// In the order they are loaded; the header art first, as the bars are made from it.
constexpr SkinFile SkinFiles[] = {
    { &Skin::headerArt, "stvtopbar.png", "sttopbar.png" },
    { &Skin::play, "pvplay.png", "pplay.png" },
    { &Skin::pause, "pvpause.png", "ppause.png" },
    { &Skin::forward, "pvforward.png", "pforward.png" },
    { &Skin::backward, "pvbackward.png", "pbackward.png" },
    { &Skin::pressed, "pvpressed.png", "ppressed.png" },
    { &Skin::repeat, "pvrepeat.png", "prepeat.png" },
    { &Skin::shuffle, "pvshuffle.png", "pshuffle.png" },
    { &Skin::cornerButtons, "pubuttons.png", "pubuttons.png" },
    { &Skin::playingMarker, "pplays.png", "pplays.png" },
    { &Skin::pausedMarker, "ppauses.png", "ppauses.png" },
    { &Skin::volumeFull, "pbaron.png", "pbaron.png" },
    { &Skin::volumeEmpty, "pbaroff.png", "pbaroff.png" },
    { &Skin::volumeKnob, "pbarbutton.png", "pbarbutton.png" },
    { &Skin::progressFull, "pbarson.png", "pbarson.png" },
    { &Skin::progressEmpty, "pbarsoff.png", "pbarsoff.png" },
    { &Skin::trackListBackground, "pabg.png", "pabg.png" },
    { &Skin::listBackground, "pbg.png", "pbg.png" },
    { &Skin::browseButtons, "stbutton.png", "stbutton.png" },
    { &Skin::subfolderArrow, "subbutton.png", "subbutton.png" },
    { &Skin::statusIcons, "system.png", "system.png" },
};

constexpr const char* MusicIconName = "pmusic.png";

void LoadSkinFile(Surface& image, const std::string& folder, const char* name)
{
    LoadSurfaceFromHostFile(image, folder + "/" + name, LoadNaturalSize, 0, 0);
}

void MakeBars(Skin& skin, const DisplayMetrics& metrics)
{
    const int32_t scale = metrics.PixelScale;
    // 43 logical units in pixels at either scale, matching the header strip's height; the control
    // bar below is 50 units high.
    const int32_t header = metrics.HighResolution ? 86 : 43;
    ScaleSurface(skin.headerStrip, skin.headerArt, metrics.CoverSize, header);
    ScaleSurface(skin.controlBarArt, skin.headerArt, metrics.CoverSize, 50 * scale);
}

void MakeBrushes(Skin& skin)
{
    MakeColour(skin.black, 0, PackRgb(0, 0, 0), 0);
    MakeColour(skin.lightGrey, 0, PackRgb(230, 230, 230), 0);
    MakeColour(skin.blue, 0, PackRgb(31, 153, 255), 0);
}

bool FileOpens(std::u16string_view path)
{
    File file;
    return file.Open(path);
}

// Works in pixels from the picture's real size, which may be smaller than the cover box. On a 480
// x 800 screen at scale 2, a 480 x 480 picture gets x 0, y 800 - 480 - 100 = 220 and its
// reflection at 700. On 800 x 480 the same picture gets x 160, and y would be -100, so it is held
// at 0.
void PlaceCover(CoverArt& cover, const Surface& picture, const DisplayMetrics& metrics)
{
    cover.xPx = (metrics.ScreenWidth - picture.Width()) / 2;
    cover.yPx = std::max(0, metrics.ScreenHeight - picture.Height() - 50 * metrics.PixelScale);
    MakeReflection(cover.reflection, picture, 0);
    cover.reflectionYPx = cover.yPx + picture.Height();
}

} // namespace

std::string SkinFolder(const std::string& programFolder) { return programFolder + "/" + SkinFolderName; }

void LoadSkin(Skin& skin, const DisplayOutput* display, const DisplayMetrics& metrics, const std::string& folder,
              bool debug)
{
    if (debug)
        Log(u"Start loading gfx");
    const bool high = metrics.HighResolution != 0;
    for (const SkinFile& file : SkinFiles) {
        LoadSkinFile(skin.*file.image, folder, high ? file.highName : file.lowName);
        // The bars can only be scaled once the header art is in memory, so this runs right after
        // that row of the table.
        if (file.image == &Skin::headerArt) {
            RenderText(skin.banner, display, metrics.SmallTextHeight, BannerWeight, BannerColour, BannerText, DT_SINGLELINE,
                       false, 0, 0);
            MakeBars(skin, metrics);
        }
    }
    const std::string icon = folder + "/" + MusicIconName;
    LoadSurfaceFromHostFile(skin.musicBig, icon, LoadFitToBox, metrics.CoverSize, metrics.CoverSize);
    LoadSurfaceFromHostFile(skin.musicSmall, icon, LoadFitToBox, metrics.ThumbnailSize, metrics.ThumbnailSize);
    // The picture holds three frames side by side; an image that failed to load measures 0 and
    // gives buttons of size 0.
    skin.buttonWidth = skin.browseButtons.Width() / 3;
    skin.buttonHeight = skin.browseButtons.Height();
    MakeBrushes(skin);
    // As wide as the screen, so that the bar spans a landscape screen too.
    ScaleSurface(skin.buttonBarArt, skin.headerArt, metrics.ScreenWidth, 75 * metrics.PixelScale);
}

LayoutSources SkinLayoutSources(const Skin& skin)
{
    const auto size = [](const Surface& s) { return ImageSize { s.Width(), s.Height() }; };
    LayoutSources sources;
    sources.play = size(skin.play);
    sources.forward = size(skin.forward);
    sources.backward = size(skin.backward);
    sources.repeat = size(skin.repeat);
    sources.shuffle = size(skin.shuffle);
    sources.volumeFull = size(skin.volumeFull);
    sources.volumeKnob = size(skin.volumeKnob);
    sources.progressFull = size(skin.progressFull);
    sources.stButton = size(skin.browseButtons);
    return sources;
}

bool CoverCandidate(std::u16string_view folder, std::u16string& path, bool debug)
{
    // The root is turned into an empty base, so both spellings of it are joined with the file name
    // in the same way.
    const std::u16string_view base = folder == u"\\" ? std::u16string_view {} : folder;
    if (!JoinPath(base, u"cover.jpg", path))
        return false;
    const bool exists = FileOpens(path);
    if (debug)
        Log(u"%s %d", path, exists ? 1 : 0);
    // The second name is not tested for existence: true here only means that the path fits. A
    // missing folder.jpg shows up when LookUpCover fails to load it and goes on to the embedded
    // picture.
    return exists || JoinPath(base, u"folder.jpg", path);
}

namespace {

// Where a folder's cover comes from: a picture file, or a picture embedded
// in a track.
struct CoverSource {
    // Decides the source: when it is not empty, Load reads this file and ignores the embedded
    // bytes.
    std::u16string file;
    std::vector<uint8_t> embedded;

    // Called once for each size, so the small cover is decoded from the source again and not
    // shrunk from the big one. Zero means failure.
    int Load(Surface& surface, int32_t box) const
    {
        return file.empty() ? LoadSurfaceFromMemory(surface, embedded.data(), embedded.size(), LoadFitToBox, box, box)
                            : LoadSurface(surface, file, LoadFitToBox, box, box);
    }
};

// The picture embedded in the folder's first track, in the order the album
// lists them.
bool FindEmbeddedCover(std::u16string_view folder, CoverSource& source)
{
    PathList tracks;
    // With no tracks there is no front element to read below.
    if (ScanMusicFlat(folder, tracks) == 0)
        return false;
    // The scan's order need not be the album's, so the list is sorted before its first entry is
    // taken.
    SortNoCase(tracks);
    // The failed attempt may have left a cover path here, and Load would choose it over the
    // embedded bytes.
    source.file.clear();
    return ReadEmbeddedPicture(tracks.front(), source.embedded);
}

} // namespace

bool LookUpCover(CoverArt& cover, const Skin& skin, const DisplayMetrics& metrics, std::u16string_view folder,
                 bool debug)
{
    CoverSource source;
    // The big cover is the test of a source: a path that was found but cannot be loaded counts as
    // no cover and leads to the next source.
    bool loaded = CoverCandidate(folder, source.file, debug) && source.Load(cover.big, metrics.CoverSize);
    if (!loaded)
        loaded = FindEmbeddedCover(folder, source) && source.Load(cover.big, metrics.CoverSize);
    if (!loaded) {
        // Drops the pictures of the folder shown before; the icon stays in the skin and only its
        // position and reflection go into the cover.
        cover.big.Reset(false);
        cover.small.Reset(false);
        PlaceCover(cover, skin.musicBig, metrics);
        cover.found = false;
        return false;
    }
    PlaceCover(cover, cover.big, metrics);
    // The source that gave the big cover is used again, so both sizes show the same picture. The
    // flag is true only when the small one loads too; the big one keeps its place either way.
    cover.found = source.Load(cover.small, metrics.ThumbnailSize) != 0;
    return cover.found;
}

} // namespace tolvo
