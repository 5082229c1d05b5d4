#include "ui/Skin.h"

#include "engine/Formats.h"
#include "graphics/Image.h"
#include "graphics/Text.h"
#include "platform/File.h"
#include "platform/Log.h"
#include "ui/MusicLibrary.h"

#include <algorithm>

namespace tolvo {

namespace {

constexpr uint32_t BannerColour = 0xC8C8C8;
constexpr int32_t BannerWeight = 400;

// Cover file names tried after cover.jpg and folder.jpg, in this order and
// in any letter case: each stem with each extension.
constexpr std::u16string_view CoverStems[] = { u"cover", u"folder", u"front", u"album" };
constexpr std::u16string_view CoverExtensions[] = { u"jpg", u"jpeg", u"png" };

bool SameNameNoCase(std::u16string_view a, std::u16string_view b)
{
    return !CompareNoCase(a, b) && !CompareNoCase(b, a);
}

struct SkinFile {
    Surface Skin::*image;
    const char* name; // the scale-1 file, and the file of every scale folder
    const char* highName; // the scale-2 file beside the scale-1 one, for the pictures that have it
};

// In the order they are loaded; the header art first, as the bars are made from it.
constexpr SkinFile SkinFiles[] = {
    { &Skin::headerArt, "sttopbar.png", "stvtopbar.png" },
    { &Skin::play, "pplay.png", "pvplay.png" },
    { &Skin::pause, "ppause.png", "pvpause.png" },
    { &Skin::forward, "pforward.png", "pvforward.png" },
    { &Skin::backward, "pbackward.png", "pvbackward.png" },
    { &Skin::pressed, "ppressed.png", "pvpressed.png" },
    { &Skin::repeat, "prepeat.png", "pvrepeat.png" },
    { &Skin::shuffle, "pshuffle.png", "pvshuffle.png" },
    { &Skin::cornerButtons, "pubuttons.png", nullptr },
    { &Skin::playingMarker, "pplays.png", nullptr },
    { &Skin::pausedMarker, "ppauses.png", nullptr },
    { &Skin::volumeFull, "pbaron.png", nullptr },
    { &Skin::volumeEmpty, "pbaroff.png", nullptr },
    { &Skin::volumeKnob, "pbarbutton.png", nullptr },
    { &Skin::progressFull, "pbarson.png", nullptr },
    { &Skin::progressEmpty, "pbarsoff.png", nullptr },
    { &Skin::trackListBackground, "pabg.png", nullptr },
    { &Skin::listBackground, "pbg.png", nullptr },
    { &Skin::browseButtons, "stbutton.png", nullptr },
    { &Skin::subfolderArrow, "subbutton.png", nullptr },
    { &Skin::statusIcons, "system.png", nullptr },
};

constexpr const char* MusicIconName = "pmusic.png";

// The file of a picture drawn for scale k, where the skin keeps it.
std::string SkinPicturePath(const std::string& folder, const SkinFile& file, int32_t k, bool highFile)
{
    if (k == 1)
        return folder + "/" + file.name;
    if (highFile)
        return folder + "/" + file.highName;
    return folder + "/" + std::to_string(k) + "x/" + file.name;
}

// The picture drawn for the scale, else the one drawn for the nearest scale
// below it, enlarged smoothly to the scale's size.
void LoadSkinFile(Surface& image, const std::string& folder, const SkinFile& file, int32_t scale)
{
    for (int32_t k = std::min(scale, MaxSkinSetScale); k >= 1; --k) {
        for (const bool highFile : { false, true }) {
            if (highFile && (k != 2 || file.highName == nullptr))
                continue;
            const std::string path = SkinPicturePath(folder, file, k, highFile);
            if (!LoadSurfaceFromHostFile(image, path, LoadNaturalSize, 0, 0))
                continue;
            if (k != scale)
                LoadSurfaceFromHostFile(
                    image, path, LoadFitToBox, image.Width() * scale / k, image.Height() * scale / k);
            return;
        }
    }
    image.Reset(false);
}

// The music icon: the largest drawing up to the scale's, fitted into the box.
void LoadMusicIcon(Surface& image, const std::string& folder, int32_t scale, int32_t box)
{
    for (int32_t k = std::min(scale, MaxSkinSetScale); k >= 3; --k)
        if (LoadSurfaceFromHostFile(
                image, folder + "/" + std::to_string(k) + "x/" + MusicIconName, LoadFitToBox, box, box))
            return;
    LoadSurfaceFromHostFile(image, folder + "/" + MusicIconName, LoadFitToBox, box, box);
}

// The header strip and the control bar span the screen, so that a screen on
// its side has them from edge to edge like the button bar.
void MakeBars(Skin& skin, const DisplayMetrics& metrics)
{
    ScaleSurface(skin.headerStrip, skin.headerArt, metrics.ScreenWidth, metrics.HeaderHeight);
    ScaleSurface(skin.controlBarArt, skin.headerArt, metrics.ScreenWidth, 50 * metrics.PixelScale);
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

// Centred, its bottom 50 logical units above the bottom of the design's
// frame (at y 0 when it is too tall). The design's frame is the screen's top
// 320 (on its side 240) logical units, the whole of a screen of the design's
// shape, so that a tall screen shows the cover under the header as the
// design does. The reflection below it is a third of the picture, or, where
// the screen leaves more room down to the control bar, as tall as that room
// (at most the picture's height): the extra height of a tall screen shows
// the mirror image fading out instead of a dark gap.
void PlaceCover(CoverArt& cover, const Surface& picture, const DisplayMetrics& metrics)
{
    const int32_t scale = metrics.PixelScale;
    const int32_t designHeight = (metrics.ScreenWidth < metrics.ScreenHeight ? 320 : 240) * scale;
    const int32_t frameHeight = std::min(metrics.ScreenHeight, designHeight);
    cover.xPx = (metrics.ScreenWidth - picture.Width()) / 2;
    cover.yPx = std::max(0, frameHeight - picture.Height() - 50 * scale);
    cover.reflectionYPx = cover.yPx + picture.Height();
    const int32_t room = (metrics.LogicalHeight - 50) * scale - cover.reflectionYPx;
    MakeReflection(cover.reflection, picture, room > picture.Height() / 3 ? std::min(room, picture.Height()) : 0);
}

} // namespace

std::string SkinFolder(const std::string& programFolder) { return programFolder + "/" + SkinFolderName; }

void LoadSkin(
    Skin& skin, const DisplayOutput* display, const DisplayMetrics& metrics, const std::string& folder, bool debug)
{
    if (debug)
        Log(u"Start loading gfx");
    const int32_t scale = std::max<int32_t>(1, metrics.PixelScale);
    skin.scale = scale;
    for (const SkinFile& file : SkinFiles) {
        LoadSkinFile(skin.*file.image, folder, file, scale);
        if (file.image == &Skin::headerArt) {
            RenderText(skin.banner, display, metrics.SmallTextHeight, BannerWeight, BannerColour, BannerText,
                DT_SINGLELINE, false, 0, 0);
            MakeBars(skin, metrics);
        }
    }
    LoadMusicIcon(skin.musicBig, folder, scale, metrics.CoverSize);
    LoadMusicIcon(skin.musicSmall, folder, scale, metrics.ThumbnailSize);
    skin.buttonWidth = skin.Logical(skin.browseButtons.Width()) / 3;
    skin.buttonHeight = skin.Logical(skin.browseButtons.Height());
    MakeBrushes(skin);
    // As wide as the screen, so that the bar spans a landscape screen too.
    ScaleSurface(skin.buttonBarArt, skin.headerArt, metrics.ScreenWidth, 75 * scale);
}

LayoutSources SkinLayoutSources(const Skin& skin)
{
    const auto pixels = [](const Surface& s) { return ImageSize { s.Width(), s.Height() }; };
    const auto logical = [&skin](const Surface& s) {
        return ImageSize { skin.Logical(s.Width()), skin.Logical(s.Height()) };
    };
    LayoutSources sources;
    sources.play = pixels(skin.play);
    sources.forward = pixels(skin.forward);
    sources.backward = pixels(skin.backward);
    sources.repeat = pixels(skin.repeat);
    sources.shuffle = pixels(skin.shuffle);
    sources.volumeFull = logical(skin.volumeFull);
    sources.volumeKnob = logical(skin.volumeKnob);
    sources.progressFull = logical(skin.progressFull);
    sources.stButton = logical(skin.browseButtons);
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

std::vector<std::u16string> CoverFiles(std::u16string_view folder, bool debug)
{
    std::vector<std::u16string> files;
    std::u16string path;
    if (!CoverCandidate(folder, path, debug))
        return files;
    files.push_back(path);
    // folder.jpg stands second whether or not it exists (the load decides).
    const std::u16string_view base = folder == u"\\" ? std::u16string_view {} : folder;
    std::u16string second;
    if (JoinPath(base, u"folder.jpg", second) && second != path)
        files.push_back(second);
    std::vector<DirectoryEntry> entries;
    if (!ListDirectory(folder.empty() ? std::u16string_view(u"\\") : folder, entries))
        return files;
    for (std::u16string_view stem : CoverStems) {
        for (std::u16string_view extension : CoverExtensions) {
            const std::u16string wanted = std::u16string(stem) + u"." + std::u16string(extension);
            for (const DirectoryEntry& entry : entries) {
                if (entry.isDirectory || !SameNameNoCase(entry.name, wanted) || !JoinPath(base, entry.name, path))
                    continue;
                if (std::find(files.begin(), files.end(), path) == files.end())
                    files.push_back(path);
            }
        }
    }
    return files;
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
// lists them (any format the engine plays: engine/Formats.h).
bool FindEmbeddedCover(std::u16string_view folder, CoverSource& source)
{
    PathList tracks;
    if (ScanMusicFlat(folder, tracks) == 0)
        return false;
    SortNoCase(tracks);
    source.file.clear();
    return ReadFilePicture(tracks.front().c_str(), source.embedded);
}

// The first cover file of the folder that loads.
bool LoadCoverFile(std::u16string_view folder, CoverSource& source, Surface& big, int32_t box, bool debug)
{
    for (std::u16string& file : CoverFiles(folder, debug)) {
        source.file = std::move(file);
        if (source.Load(big, box))
            return true;
    }
    source.file.clear();
    return false;
}

} // namespace

bool LookUpCover(
    CoverArt& cover, const Skin& skin, const DisplayMetrics& metrics, std::u16string_view folder, bool debug)
{
    CoverSource source;
    bool loaded = LoadCoverFile(folder, source, cover.big, metrics.CoverSize, debug);
    if (!loaded)
        loaded = FindEmbeddedCover(folder, source) && source.Load(cover.big, metrics.CoverSize);
    if (!loaded) {
        cover.big.Reset(false);
        cover.small.Reset(false);
        PlaceCover(cover, skin.musicBig, metrics);
        cover.found = false;
        return false;
    }
    PlaceCover(cover, cover.big, metrics);
    cover.found = source.Load(cover.small, metrics.ThumbnailSize) != 0;
    return cover.found;
}

} // namespace tolvo
