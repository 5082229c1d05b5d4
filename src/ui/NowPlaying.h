#pragma once
// The now-playing screen: a card with two faces. The cover face shows the
// folder's cover with its reflection and, faded in on a tap, an overlay with
// the repeat and shuffle switches, the progress bar and the time texts; the
// list face shows the folder's tracks with a marker on the current one.
// Both share the header (artist, title and album over a dark strip, the
// "back" corner button and the "list" button or the small cover) and the
// control bar (backward, play/pause, forward, the volume bar and its knob).
//
// The panel is drawn at a horizontal offset so that a slide can move it; the
// card flip presents its own 18 frames while the frame timer rests.
//
// Geometry (PixelScale s): the track list is drawn at y (offset + 32) * s +
// header height; row k (from 0) spans k * RowHeight below that, its texts
// starting 6 pixels down.
// Main thread only.

#include "graphics/DisplayOutput.h"
#include "graphics/Surface.h"
#include "ui/BrowseScreens.h"
#include "ui/Layout.h"
#include "ui/ListGeometry.h"
#include "ui/ListSurface.h"
#include "ui/MusicLibrary.h"
#include "ui/ProgramState.h"
#include "ui/Skin.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace tolvo {

class Player;

// What the screen shows of the playback; navigation and the controls write it.
struct PlaybackView {
    bool pausedByUser = false;
    bool repeatAlbum = false;
    bool playShuffle = false;
    uint32_t volume = 204; // 0..255
    bool live = false; // a station: no length, no seeking, no remaining time
    int32_t durationSeconds = 0;
    int32_t positionSeconds = 0;
};

struct ControlsPressed {
    bool play = false, forward = false, backward = false;
    bool back = false, flip = false, repeat = false, shuffle = false, knob = false;
    bool seek = false; // the overlay's progress bar, held to seek
};

struct NowPlayingHooks {
    std::function<int64_t()> now; // milliseconds, the time the flip runs on
    std::function<void()> motionStarted; // the flip began: frames at the display's rate
    std::function<void()> presented; // after each flip frame was drawn
};

class NowPlayingScreen {
public:
    struct Context {
        DisplayOutput& display;
        const DisplayMetrics& metrics;
        const Skin& skin;
        const Layout& layout;
        MusicLibrary& library;
        NowPlayingHooks hooks;
    };

    explicit NowPlayingScreen(Context context);
    NowPlayingScreen(const NowPlayingScreen&) = delete;
    NowPlayingScreen& operator=(const NowPlayingScreen&) = delete;

    // The whole panel at x (pixels); nothing at x <= -ScreenWidth.
    void DrawPanel(int32_t x);
    void DrawHeaderAndControls(int32_t x);
    // Turns the card to the other face (at once; the turn is shown on the
    // next frames of the drawing timer, which draw it instead of the panel).
    void Flip();
    bool Flipping() const { return flip_.active; }

    // Motion, as on the browse screens (BrowseScreens::Step): the overlay's
    // fade, and the track list's offset before and after a step's fling.
    void Step(int32_t offsetBefore);
    void SetMotionFraction(double fraction) { motionFraction_ = fraction; }
    bool Settling() const;
    bool MovingBetweenSteps() const
    {
        return flip_.active || (listFace && std::abs(listTo_ - listFrom_) * metrics_.PixelScale > 1);
    }
    double DrawnTrackListOffset() const;

    // Rebuilds the TrackList for the folder of `currentPath`, reads every
    // entry's title and duration through the tag reader and renders the list
    // picture; the current index is the entry equal to the path (-1 when it
    // is not listed), or 0 with atFirst. Returns the current index.
    int32_t LoadTrackList(std::u16string_view currentPath, bool atFirst, Player* tagReader);
    // Finds and places the cover of a folder (the music icon without one).
    void LookUpFolderCover(std::u16string_view folder, bool debug);
    // After a display reset: the cover, the texts and the track-list picture
    // made again for the metrics as they are now; the face, the track and
    // the place in the list are kept.
    void FollowDisplay();

    // The header lines of the track that plays (an empty line has no height).
    void RenderInfoLines(std::u16string_view artist, std::u16string_view title, std::u16string_view album);
    // The elapsed and remaining time texts, placed beside the progress bar
    // (a station has only the elapsed one).
    void RenderTimes(int32_t elapsedSeconds, int32_t remainingSeconds);
    // The overlay's progress bar is a seek bar: whether a press at logical
    // (x, y) takes hold of it (the overlay shows, the track has a length),
    // and the position in a track of durationMs under logical x.
    bool SeekBarHolds(int32_t x, int32_t y) const;
    int32_t SeekPositionMs(int32_t x, int32_t durationMs) const;
    // While the finger holds the bar the fill and the times show the
    // position under it (the playing one is kept for afterwards).
    void ShowSeekPreview(int32_t positionMs);
    void EndSeekPreview();
    bool SeekPreviewShown() const { return seekPreviewMs_ >= 0; }

    // "k of n" under the header.
    void RenderPosition(int32_t index, int32_t count);
    // A short notice over the middle of either face (a track that cannot
    // play); an empty text takes it away.
    void ShowNotice(std::u16string_view text);
    bool NoticeShown() const { return !notice_.image.Empty(); }
    // The texts of the header lines as last rendered: artist, title, album.
    const std::u16string& InfoLine(int line) const { return infoTexts_[static_cast<size_t>(std::clamp(line, 0, 2))]; }

    // Where the track list's rows stand (row k's top at TrackListTopPx +
    // k * RowHeight); the list opens and turns into view with the current
    // track shown, and scrolls far enough for its last row to clear the
    // control bar.
    ListGeometry TrackRows(int32_t count) const;
    // The track-list row under logical y, -1 when none; and its highlight,
    // exactly the row drawn there.
    int32_t TrackRowAt(int32_t y) const;
    // Scrolls the track list, when needed, so that the current track shows.
    void ShowCurrentTrack();
    void SetRowHighlight(int32_t row);

    // The program's hooks; tests and the screenshots add a look at each flip frame.
    NowPlayingHooks& Hooks() { return hooks_; }
    const ListSurface& TrackSurface() const { return trackSurface_; }
    const CoverArt& Cover() const { return cover_; }
    int32_t TrackCount() const { return static_cast<int32_t>(rows_.size()); }
    // The knob's logical x as last drawn.
    int32_t KnobX() const { return knobX_; }
    // The time texts and the progress bar are drawn: they are on the
    // information overlay of the cover face only.
    bool TimesShown() const { return !listFace && (overlayWanted || overlayAlpha > 0); }

    PlaybackView view;
    ControlsPressed pressed;
    bool listFace = false;
    bool overlayWanted = false;
    uint32_t overlayAlpha = 0;
    int32_t trackListOffset = 0; // logical; 0 at the top, negative scrolled
    int32_t currentIndex = -1;
    RowHighlight rowHighlight;

private:
    struct Row {
        std::u16string title;
        std::u16string duration;
    };
    struct TextImage {
        Surface image;
        int32_t xPx = 0;
        int32_t yPx = 0;
    };

    void DrawCoverFace(int32_t x);
    void DrawListFace(int32_t x);
    void DrawOverlay(int32_t x);
    void DrawVolumeBar(int32_t x);
    void RenderTimeImages(int32_t elapsedSeconds, int32_t remainingSeconds);
    int32_t ProgressWidth() const;
    void DrawNotice(int32_t x);
    void PaintTrackRows(Surface& window, int32_t windowTop, int32_t from, int32_t to);
    void MakeTrackSurface();
    int32_t TrackListTopPx() const;
    int32_t OffsetShowingTrack(const ListGeometry& rows, int32_t row, int32_t offset) const;
    // The face's picture for the flip, cut to the screen: its y and whether
    // it is drawn with a reflection.
    void FacePicture(bool list, Surface& copy, int32_t& y);
    void FlipFrame(const Surface& picture, int32_t left, int32_t top, bool reflect);
    void WarpFrame(const Surface& picture, int32_t height, int32_t y, int32_t nearHeight, int32_t farHeight,
        int32_t nearWidth, bool cutRight, bool reflect);
    void FinishFlipFrame();
    void DrawFlipFrame(int64_t now);
    void DrawFlipFrame(int32_t frame);
    void FinishFlip();
    int64_t Now() const;

    // The turn on its way: the two faces' pictures (A's and B's y, and
    // whether each has a reflection) and the sizes they turn at.
    struct FlipRun {
        bool active = false;
        bool toList = false;
        bool showingList = false; // the face the frame drawn last shows
        Surface a, b, turningA, turningB;
        int32_t yA = 0, yB = 0;
        bool reflectA = false, reflectB = false;
        int64_t startMs = 0;
    };
    FlipRun flip_;

    void BlitLogical(
        const Surface& image, int32_t x, int32_t y, int32_t width, int32_t srcX, uint32_t mode, uint32_t alpha);
    void BlitPixels(const Surface& image, int32_t x, int32_t y, uint32_t mode, uint32_t alpha);
    const Surface& BigPicture() const;
    const Surface& SmallPicture() const;

    DisplayOutput& display_;
    const DisplayMetrics& metrics_;
    const Skin& skin_;
    const Layout& layout_;
    MusicLibrary& library_;
    NowPlayingHooks hooks_;

    CoverArt cover_;
    ListSurface trackSurface_;
    std::vector<Row> rows_;
    Surface rowText_; // scratch for the list's texts
    Surface highlightRow_; // scratch: the highlighted row of the list
    Surface scratch_; // flip frames
    Surface reflection_;
    TextImage artist_, title_, album_, elapsed_, remaining_, position_, notice_;
    std::u16string infoTexts_[3];
    // What the texts were made from, to make them again at another size.
    std::u16string artistText_, titleText_, albumText_;
    int32_t elapsedSeconds_ = 0;
    int32_t remainingSeconds_ = 0;
    std::u16string coverFolder_;
    bool coverLooked_ = false;
    int32_t knobX_ = 0;
    int32_t seekPreviewMs_ = -1;
    double motionFraction_ = 1;
    int32_t listFrom_ = 0, listTo_ = 0;
};

} // namespace tolvo
