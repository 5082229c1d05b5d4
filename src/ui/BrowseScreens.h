#pragma once
// The folder screen and the album screen: a scrolling list picture, the
// status bar on top, the button bar ("up", "Now Playing", "Quit") or the
// quit dialog at the bottom, the credit line, and the slide from one screen
// to the next. Every frame is composed whole from state; the touch and
// key handling of the screens change that state and call the navigation
// operations here.
//
// Geometry (PixelScale s): the list picture has a blank band of one screen
// height above its rows, so with ScrollOffset 0 it is drawn at y
// -LogicalHeight * s and its heading sits 25 logical units below the top,
// under the 16-unit status bar. On the folder screen the heading is row 0
// (a tap on it opens the folder as an album); album rows start one row
// below the heading row. A list scrolls at least so far that its last row
// clears the button bar.
//
// Main thread only; the title thread draws the album rows (TitleThread.h).

#include "graphics/DisplayOutput.h"
#include "graphics/Surface.h"
#include "ui/Layout.h"
#include "ui/ListGeometry.h"
#include "ui/ListSurface.h"
#include "ui/MusicLibrary.h"
#include "ui/Places.h"
#include "ui/ProgramState.h"
#include "ui/Skin.h"
#include "ui/StatusBar.h"
#include "ui/TitleThread.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace tolvo {

// The rendered labels the screens draw (owned by the language strings).
struct BrowseLabels {
    const Surface* ok = nullptr;
    const Surface* cancel = nullptr;
    const Surface* quitTitle = nullptr; // white, the dialog's question
    const Surface* questionMark = nullptr; // " ?" after it
    const Surface* quitLabel = nullptr; // dark, on the right button
    const Surface* noMusic = nullptr;
    const Surface* nowPlaying = nullptr;
    std::u16string placesTitle = u"Places"; // the heading of the folder screen's top
};

// What the screens ask of the program around them.
struct BrowseHooks {
    std::function<int64_t()> now; // milliseconds, the time slides run on
    std::function<void()> motionStarted; // a slide began: frames at the display's rate
    std::function<void(bool busy)> waitCursor; // while folders are scanned
    std::function<void(int32_t x)> nowPlayingPanel; // the now-playing screen's panel at an x offset
    std::function<void()> presented; // after each slide frame was composed
};

struct RowHighlight {
    bool shown = false;
    int32_t left = 0, top = 0, right = 0, bottom = 0; // pixels
};

struct PressedButtons {
    bool left = false, middle = false, right = false, ok = false, cancel = false;
};

inline constexpr int32_t QuitDialogShown = 3;

// Where the album's file rows and the folder screen's rows (the heading
// first) stand on screen.
ListGeometry AlbumRows(const DisplayMetrics& metrics, int32_t count);
ListGeometry FolderRows(const DisplayMetrics& metrics, int32_t count);

// The highlight (pixels) of the row under a press at logical y on the album
// or folder screen: exactly the row drawn there; not shown off the rows.
RowHighlight AlbumRowHighlight(const DisplayMetrics& metrics, int32_t count, int32_t y, int32_t scrollOffset);
RowHighlight FolderRowHighlight(
    const DisplayMetrics& metrics, int32_t count, int32_t y, int32_t scrollOffset, int32_t arrowWidth);

class BrowseScreens {
public:
    struct Context {
        DisplayOutput& display;
        ProgramState& program;
        const Skin& skin;
        const Layout& layout;
        StatusBarState& status;
        TitleThread& titles;
        BrowseLabels labels;
        BrowseHooks hooks;
    };

    explicit BrowseScreens(Context context);
    BrowseScreens(const BrowseScreens&) = delete;
    BrowseScreens& operator=(const BrowseScreens&) = delete;
    ~BrowseScreens();

    // Rebuild the lists for BrowsePath / AlbumPath and render their pictures;
    // the album's rows are then the title thread's (see WakeTitles).
    void LoadFolderList();
    void LoadAlbumList();
    void WakeTitles();
    // After a display reset: the list pictures drawn anew for the metrics as
    // they are now, the lists' contents and the place in them kept (the
    // scroll offset is logical, so the same rows stay on screen).
    void FollowDisplay();

    // Navigation between the browse screens, each with its slide.
    void OpenAlbum();
    void BrowseInto(int32_t row, bool onArrow);
    void GoUp();
    void LeaveAlbum();
    // The slides between a browse screen and the now-playing screen, whose
    // panel (the nowPlayingPanel hook) comes in with the empty image.
    void SlideToNowPlaying();
    void SlideBackToAlbum();
    // Back from the now-playing screen to the album, where it was left (the
    // back button and the back key alike; the caller stops the touch motion).
    void BackFromNowPlaying();

    // One frame: BeginDraw, the current screen, EndDraw, Present.
    void ComposeFrame();
    // The current screen into the back buffer (the full draw uses it as is).
    void ComposeScreen();
    void ComposeBrowseScreen();
    void DrawStatusBar();
    void DrawButtonBar(int32_t x);
    void DrawCreditLine();

    // A copy of the visible part of the current list picture.
    void TakeSnapshot();

    // Motion. The screens change in steps of the frame cycle's design (67
    // ms): Step advances the bars' fade-in, the battery's pulse and the
    // credit line, and takes note of the list's offset before the step's
    // fling moved it and after. Frames composed between two steps draw the
    // list and the credit line that far between their places before and
    // after the step (0..1); at 1 (a step's own frame) they stand where the
    // steps put them.
    void Step(int32_t offsetBefore);
    void SetMotionFraction(double fraction) { motionFraction_ = fraction; }
    // Whether a step would still change the picture (a fade, the pulse, the
    // credit line on its way), and whether frames between steps differ.
    bool Settling() const;
    bool MovingBetweenSteps() const;
    // A slide between screens is on its way (its frames replace the screen's).
    bool Sliding() const { return slide_.active; }
    double DrawnScrollOffset() const;

    ListGeometry AlbumGeometry() const { return AlbumRows(metrics_, library.AlbumCount()); }
    ListGeometry FolderGeometry() const { return FolderRows(metrics_, library.FolderCount()); }

    // The program's hooks; tests add a look at each slide step.
    BrowseHooks& Hooks() { return hooks_; }
    // Where the places at the top of the folder screen come from (the
    // system's unless set).
    void SetPlaceSources(PlaceSources sources)
    {
        placeSources_ = std::move(sources);
        places_.clear();
    }
    ListSurface& FolderSurface() { return folderSurface_; }
    ListSurface& AlbumSurface() { return albumSurface_; }
    const Surface& Snapshot() const { return snapshot_; }

    MusicLibrary library;
    ScreenState state = ScreenState::Album;
    int32_t quitDialog = 0;
    PressedButtons pressed;
    bool playingOnce = false; // until the first track plays there is no "Now Playing" button
    RowHighlight albumHighlight;
    RowHighlight folderHighlight;
    double bannerPosition = 30.0; // logical; drifts left by half a unit a step after resting for 60
    uint32_t buttonBarAlpha = 0;
    bool buttonBarShown = true;

private:
    struct SlideImage {
        ListSurface* list = nullptr; // a list picture, or
        const Surface* picture = nullptr; // a plain picture (the snapshot), or neither (draws nothing)
        int32_t x = 0;
        int32_t y = 0;
    };
    enum class SlideDirection { Forward = 1, Back = 2 };
    // What the button bar or the now-playing panel moves with during a slide:
    // nothing (the bar stands at 0, the panel is not drawn), image A, image B,
    // or (the panel) standing at 0.
    enum class FollowMode { None = 0, A = 1, B = 2, AtZero = 3 };

    struct SlideRun {
        bool active = false;
        SlideImage a, b;
        bool forward = true;
        int32_t steps = 8;
        int32_t stepDelayMs = 15;
        FollowMode barMode = FollowMode::None;
        FollowMode panelMode = FollowMode::None;
        bool moveHighlight = false;
        RowHighlight highlight;
        int64_t startMs = 0;
    };

    void Slide(SlideImage a, SlideImage b, SlideDirection direction, int32_t stepDelayMs, bool fast, FollowMode barMode,
        FollowMode panelMode, bool moveHighlight);
    void DrawSlideFrame(int64_t now);
    void FinishSlide();
    int64_t Now() const;
    void DrawSlideImage(const SlideImage& image, int32_t x);
    void SlideToFolderScreen();

    void RenderFolderListSurface();
    void RenderAlbumListSurface();
    void PaintFolderItems(Surface& window, int32_t windowTop, int32_t from, int32_t to);
    void PaintAlbumItems(Surface& window, int32_t windowTop, int32_t from, int32_t to);
    ListSurface& CurrentList() { return state == ScreenState::Album ? albumSurface_ : folderSurface_; }
    // The scroll limit of a list: as far as the rows allow, and always far
    // enough for the last row to clear the button bar.
    int32_t BrowseScrollLimit(const ListGeometry& rows) const;
    int32_t HeadingLines() const;
    // The heading's top on screen (list at offset 0) for its height.
    int32_t HeadingTopPx(int32_t height) const;
    int32_t AlbumHeadingWidth() const { return metrics_.ScreenWidth - 10; }
    // The folder a folder-screen row names, and the text it shows.
    bool FolderRowPath(int32_t row, std::u16string& path) const;
    std::u16string FolderRowText(int32_t row) const;
    void RenderHeading(Surface& heading, std::u16string_view folder, std::u16string_view suffix, int32_t weight,
        uint32_t format, int32_t boxWidth);
    // The row of a list picture at the top of the screen when the list
    // stands at offset 0: the blank band above the rows.
    int32_t PictureTop() const { return metrics_.LogicalHeight * metrics_.PixelScale; }
    void DrawHighlight(const RowHighlight& highlight, int32_t shift);
    void BlitLogical(const Surface& image, int32_t x, int32_t y, int32_t width, int32_t height, int32_t srcX,
        uint32_t mode, uint32_t alpha);
    void BlitPixels(const Surface& image, int32_t x, int32_t y, uint32_t mode, uint32_t alpha);
    void Busy(bool busy);
    int32_t CreditLineX(double position) const;
    bool CreditLineDrifting() const;

    DisplayOutput& display_;
    ProgramState& program_;
    const DisplayMetrics& metrics_;
    const Skin& skin_;
    const Layout& layout_;
    StatusBarState& status_;
    TitleThread& titles_;
    BrowseLabels labels_;
    BrowseHooks hooks_;

    ListSurface folderSurface_;
    ListSurface albumSurface_;
    Surface snapshot_;
    SlideRun slide_;
    Surface folderHeading_;
    Surface albumHeading_;
    Surface rowText_; // scratch for folder rows
    std::vector<bool> folderHasSubfolders_;
    PlaceSources placeSources_ = SystemPlaceSources();
    double motionFraction_ = 1;
    int32_t scrollFrom_ = 0, scrollTo_ = 0;
    double bannerFrom_ = 30.0;
    std::vector<std::u16string> places_;
};

} // namespace tolvo
