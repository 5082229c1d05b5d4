/*
 * Draws the folder list, the album list and the bars around them, and moves between these screens.
 * Loading a path fills the library's list, sets the scroll limit and renders a tall list surface,
 * from which each frame copies the visible part. A change of screen first copies the old view into
 * snapshot_, then loads the new list, then starts a slide that later frames draw. Step advances
 * fades, the credit line and the scroll positions; frames between two steps interpolate. The title
 * thread draws into the album surface, so its pass must have ended before that surface or its list
 * is replaced.
 */
#include "ui/BrowseScreens.h"

#include "graphics/Blit.h"
#include "graphics/Text.h"
#include "platform/Log.h"
#include "platform/Unicode.h"
#include "ui/PathDisplay.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace tolvo {

namespace {

constexpr int32_t HeadingWeightFolder = 700;
constexpr int32_t HeadingWeightAlbum = 400;
constexpr uint32_t HighlightAlpha = 15;
constexpr uint32_t StatusBarAlphaMax = 15;
constexpr uint32_t ButtonBarAlphaMax = 25;
// A slide takes 8 of these steps unless asked to be fast, so a change of screen lasts 120 ms.
constexpr int32_t SlideDelayMs = 15;

} // namespace

// Album rows start one RowHeight below the 25 units at which FolderRows puts its row 0. In the
// folder list that row 0 is the open folder itself, shown by the heading, so its entries are drawn
// from row 1 on.
ListGeometry AlbumRows(const DisplayMetrics& metrics, int32_t count)
{
    const int32_t scale = metrics.PixelScale;
    return { scale, 25 * scale + metrics.RowHeight, metrics.RowHeight, count };
}

ListGeometry FolderRows(const DisplayMetrics& metrics, int32_t count)
{
    const int32_t scale = metrics.PixelScale;
    return { scale, 25 * scale, metrics.FolderRowHeight, count };
}

namespace {

// Widens a touched y to the whole row under it, at the row's place for the given scroll offset.
// RowAt answers below zero where there is no row, and the result is then a default RowHighlight.
RowHighlight HighlightRow(const ListGeometry& rows, int32_t y, int32_t scrollOffset, int32_t left, int32_t right)
{
    const int32_t row = rows.RowAt(y, scrollOffset);
    if (row < 0)
        return {};
    const int32_t top = rows.RowTopPx(row, scrollOffset);
    return { true, left, top, right, top + rows.rowHeightPx };
}

} // namespace

RowHighlight AlbumRowHighlight(const DisplayMetrics& metrics, int32_t count, int32_t y, int32_t scrollOffset)
{
    return HighlightRow(AlbumRows(metrics, count), y, scrollOffset, 0, metrics.ScreenWidth);
}

RowHighlight FolderRowHighlight(
    const DisplayMetrics& metrics, int32_t count, int32_t y, int32_t scrollOffset, int32_t arrowWidth)
{
    // The arrow stays outside the highlight, and arrowWidth is in logical units: with a width of
    // 240, an arrow of 20 and a scale of 2, the highlight runs from x 10 to 430.
    const int32_t scale = metrics.PixelScale;
    return HighlightRow(
        FolderRows(metrics, count), y, scrollOffset, 5 * scale, ((metrics.LogicalWidth - 5) - arrowWidth) * scale);
}

BrowseScreens::BrowseScreens(Context context)
    : display_(context.display)
    , program_(context.program)
    , metrics_(context.program.Metrics)
    , skin_(context.skin)
    , layout_(context.layout)
    , status_(context.status)
    , titles_(context.titles)
    , labels_(context.labels)
    , hooks_(std::move(context.hooks))
{
}

BrowseScreens::~BrowseScreens()
{
    // The title thread must not draw into a surface that is going away.
    titles_.WaitForPassEnd();
    titles_.SetRows({});
}

void BrowseScreens::Busy(bool busy)
{
    if (hooks_.waitCursor)
        hooks_.waitCursor(busy);
}

void BrowseScreens::LoadFolderList()
{
    Busy(true);
    // The places get the same form as a folder's list: entry 0 is the open path itself and the
    // rest can be opened. BrowseInto and the painting both treat row 0 that way.
    if (IsPlacesPath(program_.BrowsePath)) {
        places_ = ListPlaces(placeSources_);
        library.FolderList = { program_.BrowsePath };
        library.FolderList.insert(library.FolderList.end(), places_.begin(), places_.end());
    } else {
        library.LoadFolderEntries(program_.BrowsePath);
    }
    Busy(false);
    const int32_t count = library.FolderCount();
    library.ScrollLimit = BrowseScrollLimit(FolderGeometry());
    if (library.debug) {
        Log(u"mY=%d bY=%d", library.ScrollLimit, layout_.buttonRowY);
        Log(u"nF=%d mc=%d", count, library.ScrollLimit);
    }
    RenderFolderListSurface();
    if (library.debug)
        Log(u"loaded folder");
}

void BrowseScreens::LoadAlbumList()
{
    titles_.WaitForPassEnd(); // the pass reads the list and draws into the surface
    Busy(true);
    library.LoadAlbumEntries(program_.AlbumPath);
    Busy(false);
    const int32_t count = library.AlbumCount();
    library.ScrollLimit = BrowseScrollLimit(AlbumGeometry());
    // ScrollLimit is shared by the screens, so the album's own value is kept apart for
    // BackFromNowPlaying to put back.
    library.SavedAlbumScrollLimit = library.ScrollLimit;
    RenderAlbumListSurface();
    if (library.debug) {
        Log(u"mY=%d bY=%d", library.ScrollLimit, layout_.buttonRowY);
        Log(u"nBM=%d mc=%d", count, library.ScrollLimit);
    }
}

// The heading stands in the rows between the status bar and the first row
// under it: its lines are what that band holds, and it sits 25 units down
// as long as it fits there.
int32_t BrowseScreens::HeadingLines() const
{
    // Row 1 is the first one under the heading, so a list of two rows is enough to ask for its
    // top. A band of 70 pixels with text 30 high gives 2 lines; a band of 20 still gives 1.
    const int32_t band = FolderRows(metrics_, 2).RowTopPx(1, 0) - StatusBarHeight * metrics_.PixelScale;
    return std::max(1, band / std::max<int32_t>(1, metrics_.LargeTextHeight));
}

int32_t BrowseScreens::HeadingTopPx(int32_t height) const
{
    const int32_t scale = metrics_.PixelScale;
    const int32_t top = StatusBarHeight * scale;
    const int32_t bottom = FolderRows(metrics_, 2).RowTopPx(1, 0);
    // The heading is centred in the upper half of a folder row: at scale 1, a row of 40 and a
    // heading of 16 give 25 + (20 - 16) / 2 = 27. A taller one moves up until its bottom meets row
    // 1, but never above the status bar's lower edge.
    const int32_t wanted = 25 * scale + (metrics_.FolderRowHeight / 2 - height) / 2;
    return std::max(top, std::min(wanted, bottom - height));
}

// The folder in the user's form, and the suffix, in the heading's lines; a
// path too long for them gives up its first folders to "…" (the end of a
// path tells the most) before the rest is cut.
void BrowseScreens::RenderHeading(Surface& heading, std::u16string_view folder, std::u16string_view suffix,
    int32_t weight, uint32_t format, int32_t boxWidth)
{
    const std::u16string shown = DisplayPath(folder);
    const int32_t lines = HeadingLines();
    const int32_t height = metrics_.LargeTextHeight;
    std::u16string text, candidate;
    // The loop ends at the first text that fits, or when ShortenDisplayPath has nothing shorter to
    // offer. In the second case the last text tried is kept and drawn within the same number of
    // lines.
    for (int dropped = 0; ShortenDisplayPath(shown, dropped, candidate); ++dropped) {
        text = candidate + std::u16string(suffix);
        if (TextFitsInBox(height, weight, text, format, boxWidth, lines))
            break;
    }
    RenderTextInBox(
        heading, height, weight, ListTextColour, text, format, std::max(1, boxWidth), lines, ListBackColour);
}

int32_t BrowseScreens::BrowseScrollLimit(const ListGeometry& rows) const
{
    const int32_t byRows = ListScrollLimit(
        rows.count, rows.rowHeightPx, metrics_.PixelScale, metrics_.LogicalHeight, metrics_.ScreenHeight);
    // Offsets run from 0 down to a negative limit, so the smaller of the two values is the one
    // that lets the list scroll further.
    return std::min(byRows, rows.LastRowAbove(layout_.controlBarY));
}

// Rebuilds what depends on the size of the display, from the metrics and layout as they now are.
// The slide and the title pass must end first, because both use surfaces that are recreated here.
// Touch state is dropped as well, since its rectangles were computed for the old size.
void BrowseScreens::FollowDisplay()
{
    FinishSlide(); // its pictures and steps are of the old size; the screen it leads to stands
    titles_.WaitForPassEnd();
    const int32_t folderLimit = BrowseScrollLimit(FolderGeometry());
    const int32_t albumLimit = BrowseScrollLimit(AlbumGeometry());
    if (library.FolderCount() > 0)
        RenderFolderListSurface();
    RenderAlbumListSurface();
    library.SavedAlbumScrollLimit = albumLimit;
    library.ScrollLimit = state == ScreenState::Folders ? folderLimit : albumLimit;
    // The inner min keeps the lower bound at or below 0; std::clamp needs its bounds in order, and
    // a limit above 0 would break that.
    library.ScrollOffset = std::clamp(library.ScrollOffset, std::min(library.ScrollLimit, 0), 0);
    albumHighlight.shown = false;
    folderHighlight.shown = false;
    pressed = {};
    snapshot_.Reset(true);
    // PaintAlbumItems leaves the titles out, so the title thread has to fill the new surface.
    WakeTitles();
}

void BrowseScreens::WakeTitles()
{
    if (library.AlbumCount() > 0)
        titles_.Wake();
}

void BrowseScreens::RenderFolderListSurface()
{
    const int32_t count = library.FolderCount();
    // The answers are collected once for the whole list, so that PaintFolderItems only reads a
    // flag for each row. Row 0, and a row whose path cannot be formed, keep false and get no
    // arrow.
    folderHasSubfolders_.assign(static_cast<size_t>(count), false);
    for (int32_t k = 1; k < count; ++k) {
        std::u16string path;
        if (FolderRowPath(k, path))
            folderHasSubfolders_[static_cast<size_t>(k)] = HasSubfolders(path, library.debug);
    }
    if (IsPlacesPath(program_.BrowsePath))
        RenderTextInBox(folderHeading_, metrics_.LargeTextHeight, HeadingWeightFolder, ListTextColour,
            labels_.placesTitle, DT_WORDBREAK, metrics_.ScreenWidth - 16, HeadingLines(), ListBackColour);
    else
        RenderHeading(
            folderHeading_, program_.BrowsePath, {}, HeadingWeightFolder, DT_WORDBREAK, metrics_.ScreenWidth - 16);
    const ListGeometry geometry = FolderGeometry();
    // One row more than the entries: the picture's height, and so the
    // stretch of its background, is that of the design.
    const ListRows rows { count + 1, PictureTop() + geometry.firstRowTopPx, geometry.rowHeightPx };
    // The heading and the arrow flags are complete by now, as the callback given to Create paints
    // from them.
    std::lock_guard lock(folderSurface_.Mutex());
    folderSurface_.Create(metrics_.ScreenWidth, metrics_.ScreenHeight, rows, &skin_.listBackground,
        [this](Surface& window, int32_t top, int32_t from, int32_t to) { PaintFolderItems(window, top, from, to); });
}

// Paints what falls into the band from..to of the tall picture; both are picture coordinates, like
// headingY and rowY. Row texts are rendered into the shared rowText_ one after the other, so each
// must be drawn before the next is rendered.
void BrowseScreens::PaintFolderItems(Surface& window, int32_t windowTop, int32_t from, int32_t to)
{
    const int32_t scale = metrics_.PixelScale;
    const int32_t y0 = PictureTop() + FolderGeometry().firstRowTopPx;
    const int32_t half = metrics_.FolderRowHeight / 2;
    const int32_t headingY = PictureTop() + HeadingTopPx(folderHeading_.Height());
    if (Crosses(headingY, folderHeading_.Height(), from, to))
        ListSurface::DrawItem(window, windowTop, folderHeading_, &display_, 8 * scale, headingY);
    const int32_t count = library.FolderCount();
    // Starts a row early, and Crosses drops it if it lies outside the band. With y0 at 100, rows
    // of 40 and from at 500, the loop begins at row 9, which spans 460 to 500. The sums are in 64
    // bits, so a long list cannot overflow them before the test against `to`.
    const int64_t firstRow = std::max<int64_t>(1, (int64_t { from } - y0) / metrics_.FolderRowHeight - 1);
    for (int64_t k = firstRow; k < count; ++k) {
        const int64_t rowY = y0 + k * metrics_.FolderRowHeight;
        if (rowY >= to)
            break;
        if (!Crosses(rowY, metrics_.FolderRowHeight, from, to))
            continue;
        const int32_t y = static_cast<int32_t>(rowY);
        const bool arrowShown = folderHasSubfolders_[static_cast<size_t>(k)];
        const Surface& arrow = skin_.subfolderArrow;
        const int32_t arrowX = (metrics_.LogicalWidth - 5) * scale - arrow.Width();
        // The name ends short of the arrow, or of the screen's edge.
        const int32_t right = arrowShown ? arrowX - 4 * scale : metrics_.ScreenWidth - 8 * scale;
        RenderTextInBox(rowText_, RowTextHeight * scale, RowTextWeight, ListTextColour, u"   " + FolderRowText(k),
            DT_SINGLELINE, std::max(1, right - 8 * scale), 1, ListBackColour);
        // Name and arrow are centred in the upper half of the row, each by its own height.
        ListSurface::DrawItem(window, windowTop, rowText_, &display_, 8 * scale, y + (half - rowText_.Height()) / 2);
        if (arrowShown)
            ListSurface::DrawItem(window, windowTop, arrow, &display_, arrowX, y + (half - arrow.Height()) / 2);
    }
}

// Prepares the heading and the surface, then gives the title thread its new target. SetRows comes
// last because it passes pointers to the list and the surface, and the surface must already have
// its new size. The caller has ended the title pass before.
void BrowseScreens::RenderAlbumListSurface()
{
    const int32_t count = library.AlbumCount();
    const std::u16string countText = count > 0 ? u" (" + FromUtf8(std::to_string(count)) + u")" : u"";
    RenderHeading(albumHeading_, program_.AlbumPath, countText, HeadingWeightAlbum, DT_CENTER | DT_WORDBREAK,
        AlbumHeadingWidth());
    const int32_t scale = metrics_.PixelScale;
    const ListGeometry geometry = AlbumGeometry();
    const ListRows rows { count, PictureTop() + geometry.firstRowTopPx, geometry.rowHeightPx };
    {
        std::lock_guard lock(albumSurface_.Mutex());
        albumSurface_.Create(
            metrics_.ScreenWidth, metrics_.ScreenHeight, rows, &skin_.listBackground,
            [this](Surface& window, int32_t top, int32_t from, int32_t to) { PaintAlbumItems(window, top, from, to); },
            [this] { WakeTitles(); });
    }
    titles_.SetRows({ &library.AlbumList, &albumSurface_, &display_, 6 * scale, RowTextHeight * scale,
        metrics_.RowHeight, metrics_.ScreenWidth - 12 * scale });
}

// Only the heading and the notice for an empty album are painted here. The titles are drawn by the
// title thread, into the rows named to it by SetRows.
void BrowseScreens::PaintAlbumItems(Surface& window, int32_t windowTop, int32_t from, int32_t to)
{
    const int32_t scale = metrics_.PixelScale;
    const int32_t headingY = PictureTop() + HeadingTopPx(albumHeading_.Height());
    if (Crosses(headingY, albumHeading_.Height(), from, to))
        ListSurface::DrawItem(
            window, windowTop, albumHeading_, &display_, (AlbumHeadingWidth() - albumHeading_.Width()) / 2, headingY);
    if (library.AlbumCount() == 0 && labels_.noMusic != nullptr) {
        // At scroll offset 0 the screen's top shows the picture at LogicalHeight, so the notice
        // stands 55 units below the top of the screen.
        const int32_t y = (metrics_.LogicalHeight + 55) * scale;
        if (Crosses(y, labels_.noMusic->Height(), from, to))
            ListSurface::DrawItem(window, windowTop, *labels_.noMusic, &display_, 8 * scale, y);
    }
}

// Copies what the current list shows on the screen, for the slide to move out. It must run before
// the state, the list or the scroll offset changes.
void BrowseScreens::TakeSnapshot()
{
    // With a logical height of 320, an offset of -50 and a scale of 2, the copy starts at picture
    // row 740.
    const int32_t y = (metrics_.LogicalHeight - library.ScrollOffset) * metrics_.PixelScale;
    CurrentList().CopyRegion(snapshot_, metrics_.ScreenWidth, metrics_.ScreenHeight, 0, y);
}

// Shows the folder in BrowsePath as an album. The caller has already taken the snapshot, which is
// the picture that slides out while the album comes in at its top.
void BrowseScreens::OpenAlbum()
{
    program_.AlbumPath = program_.BrowsePath;
    state = ScreenState::Album;
    LoadAlbumList();
    WakeTitles();
    Slide({ nullptr, &snapshot_, 0, 0 }, { &albumSurface_, nullptr, 0, -PictureTop() }, SlideDirection::Forward,
        SlideDelayMs, false, FollowMode::None, FollowMode::None, false);
    library.ScrollOffset = 0;
}

bool BrowseScreens::FolderRowPath(int32_t row, std::u16string& path) const
{
    // Row 0 is the open folder itself, not an entry below it, so it has no path to give here.
    if (row < 1 || row >= library.FolderCount())
        return false;
    const std::u16string& entry = library.FolderList[static_cast<size_t>(row)];
    if (IsPlacesPath(program_.BrowsePath)) { // the places are whole paths
        path = entry;
        return true;
    }
    // A subfolder entry begins with a backslash, as in "\Music"; it is dropped before the name is
    // joined to the open path.
    return SubfolderPath(program_.BrowsePath, std::u16string_view(entry).substr(1), path);
}

// A subfolder row shows the folder's name alone; a place, its path.
std::u16string BrowseScreens::FolderRowText(int32_t row) const
{
    const std::u16string& entry = library.FolderList[static_cast<size_t>(row)];
    if (IsPlacesPath(program_.BrowsePath))
        return DisplayPath(entry);
    return !entry.empty() && entry.front() == u'\\' ? entry.substr(1) : entry;
}

// A tap on row 0 opens the current folder as an album. A tap on an entry's arrow goes down into
// its folder list, and a tap on its name opens it as an album.
void BrowseScreens::BrowseInto(int32_t row, bool onArrow)
{
    const bool atPlaces = IsPlacesPath(program_.BrowsePath);
    if (row == 0 && atPlaces) // the places are no album
        return;
    // Saved before BrowsePath moves on, so that LeaveAlbum returns to the list the tap was made in
    // and not to the folder that was opened.
    AssignPath(program_.ReturnPath, program_.BrowsePath);
    if (row == 0) {
        TakeSnapshot();
        OpenAlbum();
        return;
    }
    std::u16string next;
    if (!FolderRowPath(row, next))
        return;
    TakeSnapshot();
    program_.BrowsePath = next;
    LoadFolderList();
    // A count of 1 means that only the folder itself is listed. There is nothing to browse below
    // it, so even a tap on the arrow leads to its album.
    if (onArrow && library.FolderCount() != 1) {
        Slide({ nullptr, &snapshot_, 0, 0 }, { &folderSurface_, nullptr, 0, -PictureTop() }, SlideDirection::Forward,
            SlideDelayMs, false, FollowMode::None, FollowMode::None, false);
        library.ScrollOffset = 0;
        return;
    }
    OpenAlbum();
}

void BrowseScreens::GoUp()
{
    // FolderAbove needs the places to find the way up, and they are still empty if the places
    // screen has not been loaded.
    if (places_.empty())
        places_ = ListPlaces(placeSources_);
    program_.BrowsePath = FolderAbove(program_.BrowsePath, places_);
    TakeSnapshot();
    LoadFolderList();
    SlideToFolderScreen();
}

// Returns to the list from which BrowseInto opened the album. The title pass is told to stop
// first, as its album is being left.
void BrowseScreens::LeaveAlbum()
{
    titles_.AbortPass();
    TakeSnapshot(); // of the album screen, before the state changes
    state = ScreenState::Folders;
    AssignPath(program_.BrowsePath, program_.ReturnPath);
    LoadFolderList();
    SlideToFolderScreen();
}

void BrowseScreens::SlideToNowPlaying()
{
    const int32_t y = (library.ScrollOffset - metrics_.LogicalHeight) * metrics_.PixelScale;
    // With the snapshot emptied, DrawSlideImage has nothing to draw for B. The panel hook fills
    // that side instead, as the panel follows B while the button bar leaves with the list.
    snapshot_.Reset(true);
    Slide({ &CurrentList(), nullptr, 0, y }, { nullptr, &snapshot_, 0, 0 }, SlideDirection::Forward, SlideDelayMs,
        false, FollowMode::A, FollowMode::B, albumHighlight.shown);
}

// The same pair of pictures as in SlideToNowPlaying, run the other way: the album comes in from
// the left at its kept scroll offset, and the panel leaves to the right with the empty B.
void BrowseScreens::SlideBackToAlbum()
{
    const int32_t y = (library.ScrollOffset - metrics_.LogicalHeight) * metrics_.PixelScale;
    snapshot_.Reset(true);
    Slide({ &albumSurface_, nullptr, 0, y }, { nullptr, &snapshot_, 0, 0 }, SlideDirection::Back, SlideDelayMs, false,
        FollowMode::A, FollowMode::B, false);
}

void BrowseScreens::BackFromNowPlaying()
{
    state = ScreenState::Album;
    SlideBackToAlbum();
    library.ScrollLimit = library.SavedAlbumScrollLimit;
}

// The folder list comes in from the left at its top, while the snapshot leaves to the right.
// Callers take the snapshot and load the list beforehand.
void BrowseScreens::SlideToFolderScreen()
{
    Slide({ &folderSurface_, nullptr, 0, -PictureTop() }, { nullptr, &snapshot_, 0, 0 }, SlideDirection::Back,
        SlideDelayMs, false, FollowMode::None, FollowMode::None, false);
    library.ScrollOffset = 0;
}

// Composes and presents one frame. When BeginDraw fails the frame is skipped, without EndDraw or
// Present.
void BrowseScreens::ComposeFrame()
{
    if (!display_.BeginDraw())
        return;
    ComposeScreen();
    display_.EndDraw();
    display_.Present();
}

void BrowseScreens::ComposeScreen()
{
    // A running slide draws the whole frame by itself, bars and panel included, so the screen
    // named by state is not composed.
    if (slide_.active) {
        DrawSlideFrame(Now());
        if (hooks_.presented)
            hooks_.presented();
        return;
    }
    if (state == ScreenState::NowPlaying) {
        ClearFrame(&display_, 0);
        if (hooks_.nowPlayingPanel)
            hooks_.nowPlayingPanel(0);
        DrawStatusBar();
        return;
    }
    ComposeBrowseScreen();
    DrawHighlight(albumHighlight, 0);
    DrawHighlight(folderHighlight, 0);
}

// The shift moves the rectangle sideways with a sliding list; a screen at rest passes 0.
void BrowseScreens::DrawHighlight(const RowHighlight& highlight, int32_t shift)
{
    if (!highlight.shown)
        return;
    display_.SelectColour(&skin_.black);
    FillScreenRect(&display_, highlight.left + shift, highlight.top, highlight.right + shift, highlight.bottom,
        HighlightAlpha, metrics_.DisplayAngle);
}

void BrowseScreens::ComposeBrowseScreen()
{
    // The offset may lie between two units, so it is scaled before it is rounded: -10.3 with a
    // logical height of 320 and a scale of 2 gives -661. Rounding first would make the list move
    // in jumps of a whole unit.
    const int32_t y
        = static_cast<int32_t>(std::lround((DrawnScrollOffset() - metrics_.LogicalHeight) * metrics_.PixelScale));
    CurrentList().DrawToFrame(&display_, 0, y, metrics_.ScreenHeight, BlitCopy, Opaque, metrics_.DisplayAngle);
    DrawStatusBar();
    DrawButtonBar(0);
    DrawCreditLine();
}

// The credit line's x in pixels for a banner position: at 0 while the
// position is above 0, else at the position truncated to a unit.
int32_t BrowseScreens::CreditLineX(double position) const
{
    return (position > 0 ? 0 : static_cast<int32_t>(position)) * metrics_.PixelScale;
}

void BrowseScreens::DrawCreditLine()
{
    const int32_t from = CreditLineX(bannerFrom_);
    const int32_t to = CreditLineX(bannerPosition);
    // Moves in pixels between the places of two steps: at scale 2, going from position -10.5 to
    // -11 means -20 to -22, and half-way the line stands at -21.
    const int32_t x = from + static_cast<int32_t>(std::lround((to - from) * motionFraction_));
    BlitPixels(skin_.banner, x, layout_.bannerY * metrics_.PixelScale, BlitColourKey, buttonBarAlpha);
}

// The line drifts by half a unit a step until it has moved half the logical width: on a width of
// 240 it rests at -120.
bool BrowseScreens::CreditLineDrifting() const { return bannerPosition > -(metrics_.LogicalWidth / 2); }

// Advances the animations by one step and notes where the list and the credit line were before it.
// The caller passes the offset from before its own scrolling; frames then draw between the old and
// new values by motionFraction_.
void BrowseScreens::Step(int32_t offsetBefore)
{
    scrollFrom_ = offsetBefore;
    scrollTo_ = library.ScrollOffset;
    bannerFrom_ = bannerPosition;
    if (state != ScreenState::NowPlaying) {
        if (CreditLineDrifting())
            bannerPosition -= 0.5;
        // The bar fades in over 0, 10, 20, 25 and out over 25, 15, 5, 0. The alpha is unsigned, so
        // the test against 10 keeps the subtraction from wrapping round.
        if (buttonBarShown)
            buttonBarAlpha = std::min(buttonBarAlpha + 10, ButtonBarAlphaMax);
        else
            buttonBarAlpha = buttonBarAlpha > 10 ? buttonBarAlpha - 10 : 0;
    }
    // Outside the state test above, because the status bar is drawn on the now playing screen too.
    status_.alpha = std::min(status_.alpha + 5, StatusBarAlphaMax);
    // Counts up to 46 and starts again at 3. DrawStatusBar uses the count as the alpha of the
    // battery's fill, limited to Opaque.
    if (status_.powerSource == 1 && ++status_.batteryPulse > 46)
        status_.batteryPulse = 3;
}

// True while a further step would still change the picture: a slide, a fade, the battery's pulse
// or the drifting credit line. The last test is skipped for the now playing screen, which has
// neither button bar nor credit line.
bool BrowseScreens::Settling() const
{
    if (slide_.active)
        return true;
    const bool pulsing = status_.powerSource == 1 && status_.batteryPercent <= 100; // the fill is drawn
    if (status_.alpha < StatusBarAlphaMax || pulsing)
        return true;
    if (state == ScreenState::NowPlaying)
        return false;
    return CreditLineDrifting() || (buttonBarShown ? buttonBarAlpha < ButtonBarAlphaMax : buttonBarAlpha > 0);
}

bool BrowseScreens::MovingBetweenSteps() const
{
    if (slide_.active)
        return true;
    if (state == ScreenState::NowPlaying)
        return false;
    // A move of a pixel gains nothing from frames between the steps.
    const int32_t scale = metrics_.PixelScale;
    // At scale 1 a scroll of one unit is one pixel and gives false; at scale 2 it is two pixels
    // and gives true.
    return std::abs(scrollTo_ - scrollFrom_) * scale > 1
        || std::abs(CreditLineX(bannerPosition) - CreditLineX(bannerFrom_)) > 1;
}

// The list's offset as drawn: between the offsets before and after the last
// step while a fling moves it, else where it is.
double BrowseScreens::DrawnScrollOffset() const
{
    // If the offset has changed since the last Step, the noted pair no longer describes it, and
    // the list is drawn where it stands now.
    if (library.ScrollOffset != scrollTo_ || scrollFrom_ == scrollTo_)
        return library.ScrollOffset;
    return scrollFrom_ + (scrollTo_ - scrollFrom_) * motionFraction_;
}

// Art the design places in logical units: position, size and slice are
// logical, the picture is the scale's own.
void BrowseScreens::BlitLogical(const Surface& image, int32_t x, int32_t y, int32_t width, int32_t height, int32_t srcX,
    uint32_t mode, uint32_t alpha)
{
    const int32_t s = metrics_.PixelScale;
    BlitToFrame(image, &display_, x * s, y * s, width * s, height * s, srcX * s, 0, mode, alpha, metrics_.DisplayAngle);
}

void BrowseScreens::BlitPixels(const Surface& image, int32_t x, int32_t y, uint32_t mode, uint32_t alpha)
{
    BlitToFrame(image, &display_, x, y, 0, 0, 0, 0, mode, alpha, metrics_.DisplayAngle);
}

// Draws the bar moved sideways by x pixels, as a slide needs it; once it is a full screen width to
// the left nothing of it is visible. The quit dialog replaces the usual buttons with a higher bar,
// OK and Cancel.
void BrowseScreens::DrawButtonBar(int32_t x)
{
    if (x <= -metrics_.ScreenWidth)
        return;
    const int32_t scale = metrics_.PixelScale;
    const Surface& buttons = skin_.browseButtons;
    const int32_t bw = layout_.buttonWidth;
    const int32_t bh = layout_.buttonHeight;
    const uint32_t alpha = buttonBarAlpha;
    // The buttons lie side by side in one picture, each bw units wide, and `frame` picks the
    // slice. Positions here are logical, so the pixel offset x is divided by the scale first.
    const auto button = [&](int32_t logicalX, int32_t frame, uint32_t a) {
        BlitLogical(buttons, x / scale + logicalX, layout_.buttonRowY, bw, bh, frame * bw, BlitColourKey, a);
    };
    // Labels are placed in pixels. An alpha of 0 leaves one out, which is how a pressed button
    // loses its label.
    const auto label = [&](const Surface* image, const LabelPlace& place, uint32_t a) {
        if (image != nullptr && a > 0)
            BlitPixels(*image, x + place.xPx, place.yPx, BlitColourKey, a);
    };
    if (quitDialog != QuitDialogShown) {
        BlitToFrame(skin_.buttonBarArt, &display_, x, layout_.controlBarY * scale, metrics_.ScreenWidth, 0, 0, 0,
            BlitBlend, alpha, metrics_.DisplayAngle);
        button(layout_.leftButtonX, pressed.left ? 1 : 2, alpha);
        if (playingOnce) {
            button(layout_.middleButtonX, pressed.middle ? 1 : 0, alpha);
            label(labels_.nowPlaying, layout_.nowPlayingLabel, pressed.middle ? 0 : alpha);
        }
        button(layout_.rightButtonX, pressed.right ? 1 : 0, alpha);
        label(labels_.quitLabel, layout_.quitLabel, pressed.right ? 0 : alpha);
    } else {
        BlitToFrame(skin_.buttonBarArt, &display_, 0, (layout_.controlBarY - 20) * scale, metrics_.ScreenWidth, 0, 0, 0,
            BlitBlend, alpha, metrics_.DisplayAngle);
        // The dialog's buttons and labels have fixed alphas and do not take part in the fade of
        // buttonBarAlpha.
        button(layout_.dialogLeftX, pressed.ok ? 1 : 0, 25);
        label(labels_.ok, layout_.okLabel, pressed.ok ? 0 : Opaque);
        button(layout_.dialogRightX, pressed.cancel ? 1 : 0, 25);
        label(labels_.cancel, layout_.cancelLabel, pressed.cancel ? 0 : Opaque);
        if (labels_.quitTitle != nullptr && labels_.questionMark != nullptr) {
            const int32_t width = labels_.quitTitle->Width() + labels_.questionMark->Width();
            const int32_t qx = (metrics_.ScreenWidth - width) / 2;
            const int32_t qy = (layout_.controlBarY - 15) * scale;
            BlitPixels(*labels_.quitTitle, qx, qy, BlitColourKey, Opaque);
            BlitPixels(*labels_.questionMark, qx + labels_.quitTitle->Width(), qy, BlitColourKey, Opaque);
        }
    }
}

// Draws the bar from the values in status_. Slides draw it without an offset, so it stands still
// while the screens move below it.
void BrowseScreens::DrawStatusBar()
{
    const int32_t scale = metrics_.PixelScale;
    const uint8_t angle = metrics_.DisplayAngle;
    const Surface& icons = skin_.statusIcons;
    display_.SelectColour(&skin_.black);
    FillScreenRect(&display_, 0, 0, metrics_.LogicalWidth * scale, 16 * scale, status_.alpha, angle);
    if (status_.batteryShown)
        BlitLogical(icons, layout_.batteryIconX, 0, StatusIconWidth[0], 0, StatusIconX[0], BlitColourKey, 28);
    BlitPixels(status_.operatorText, status_.operatorX * scale, scale, BlitColourKey, Opaque);
    // Operator text at x 1 takes the corner where the signal bars would stand, so they are left
    // out. Otherwise bar i is 3 units wide and 2 higher than the one before: bar 0 spans y 10 to
    // 13, bar 3 spans y 4 to 13.
    if (status_.operatorX != 1) {
        display_.SelectColour(&skin_.lightGrey);
        for (int32_t i = 0; i < status_.signalLevel; ++i)
            FillScreenRect(&display_, 4 * i * scale, (10 - 2 * i) * scale, (4 * i + 3) * scale, 13 * scale, 28, angle);
    }
    const int32_t clockX = scale == 1 ? layout_.centreX - status_.clockText.Width() / 2
                                      : (metrics_.ScreenWidth - status_.clockText.Width()) / 2;
    BlitPixels(status_.clockText, clockX, scale, BlitColourKey, Opaque);
    if (status_.batteryShown && status_.batteryPercent <= 100) {
        // The fill is up to 14 units wide: 100 percent gives 102 * 7 / 50 = 14, 50 percent gives
        // 7, and below 6 percent it is 0. A percentage above 100 draws no fill at all.
        const int32_t w = (static_cast<int32_t>(status_.batteryPercent) + 2) * 7 / 50;
        display_.SelectColour(&status_.batteryBrush);
        FillScreenRect(&display_, layout_.batteryBarX * scale, 5 * scale, (layout_.batteryBarX + w) * scale, 11 * scale,
            std::min<uint32_t>(status_.batteryPulse, Opaque), angle);
    }
    // Without a battery the icons take its place at the right edge.
    int32_t x = status_.batteryShown ? layout_.batteryBarX : metrics_.LogicalWidth;
    for (const uint8_t icon : status_.icons) {
        // Slice 0 is the battery, drawn above, so 0 counts as no icon; a number beyond the table
        // is skipped too. Neither takes up space, and the others are set from right to left with 2
        // units between them.
        if (icon == 0 || icon >= StatusIconX.size())
            continue;
        x -= StatusIconWidth[icon] + 2;
        BlitLogical(icons, x, 0, StatusIconWidth[icon], 0, StatusIconX[icon], BlitColourKey, 28);
    }
}

// An image is either a live list surface or a plain picture, and the list wins. An empty picture
// draws nothing, which the slides to and from the now playing screen rely on.
void BrowseScreens::DrawSlideImage(const SlideImage& image, int32_t x)
{
    if (image.list != nullptr)
        image.list->DrawToFrame(&display_, x, image.y, metrics_.ScreenHeight, BlitCopy, Opaque, metrics_.DisplayAngle);
    else if (image.picture != nullptr && !image.picture->Empty())
        BlitToFrame(*image.picture, &display_, x, image.y, 0, 0, 0, 0, BlitCopy, Opaque, metrics_.DisplayAngle);
}

// A and B slide left together (forward; B comes in from the right) or right
// together (back; A comes in from the left) until the incoming one stands
// at its place. The slide runs on the frames of the drawing timer: `steps`
// steps of `stepDelayMs`, the pictures at the step's places on every step
// and between two steps' places in the frames between; the screens take
// input meanwhile.
void BrowseScreens::Slide(SlideImage a, SlideImage b, SlideDirection direction, int32_t stepDelayMs, bool fast,
    FollowMode barMode, FollowMode panelMode, bool moveHighlight)
{
    SlideRun& run = slide_;
    // A slide started while another runs replaces it. The images hold pointers, so the surfaces
    // they name must last until the slide ends.
    run = {};
    run.a = a;
    run.b = b;
    run.forward = direction == SlideDirection::Forward;
    run.steps = fast ? 4 : 8;
    // DrawSlideFrame divides by this delay, so it must not be 0.
    run.stepDelayMs = std::max(1, stepDelayMs);
    run.barMode = barMode;
    run.panelMode = panelMode;
    run.moveHighlight = moveHighlight;
    run.highlight = albumHighlight; // as pressed: it moves out with the list
    run.startMs = Now();
    run.active = true;
    if (hooks_.motionStarted)
        hooks_.motionStarted();
    if (!hooks_.now) // no clock to run on: the slide is over at once
        DrawSlideFrame(run.startMs + int64_t { run.steps } * run.stepDelayMs);
}

// Ends the slide at once and frees the snapshot. It may be called with no slide running, as
// FollowDisplay does, and then leaves the snapshot alone.
void BrowseScreens::FinishSlide()
{
    if (!slide_.active)
        return;
    slide_.active = false;
    snapshot_.Reset(true);
}

// The frame of the slide at time now (ms); the last one ends it.
void BrowseScreens::DrawSlideFrame(int64_t now)
{
    SlideRun& run = slide_;
    const int32_t width = metrics_.ScreenWidth;
    const int32_t step = width / run.steps;
    // Progress counts steps, with fractions between them. It is clamped, so a late frame lands on
    // the end and not beyond it.
    const double progress = std::clamp(double(now - run.startMs) / run.stepDelayMs, 0.0, double(run.steps));
    SlideImage& incoming = run.forward ? run.b : run.a;
    SlideImage& outgoing = run.forward ? run.a : run.b;
    const int32_t finalX = incoming.x;
    const double move = (run.forward ? -step : step) * progress;
    // The incoming picture starts a screen width and 2 pixels away. On a width of 240 with 8 steps
    // of 30, half-way forward it stands at 122 while the outgoing one stands at -120, which leaves
    // a gap of 2 pixels.
    int32_t inX = static_cast<int32_t>(std::lround((run.forward ? finalX + width + 2 : finalX - width - 2) + move));
    const int32_t outX = static_cast<int32_t>(std::lround(outgoing.x + move));
    const bool last = progress >= run.steps;
    // The steps alone stop short of the goal: in the example above the eighth leaves the picture
    // at 2. The last frame therefore puts it exactly on finalX.
    const bool arrived = last || (run.forward ? inX <= finalX : inX >= finalX);
    if (arrived)
        inX = finalX;
    ClearFrame(&display_, 0);
    if (!arrived)
        DrawSlideImage(outgoing, outX);
    DrawSlideImage(incoming, inX);
    // Shifted by the distance the outgoing list has moved, so the pressed row stays marked on its
    // way out.
    if (run.moveHighlight)
        DrawHighlight(run.highlight, outX - outgoing.x);
    const int32_t aX = run.forward ? outX : inX;
    const int32_t bX = run.forward ? inX : outX;
    const auto follow = [&](FollowMode mode) {
        switch (mode) {
        case FollowMode::A:
            return aX;
        case FollowMode::B:
            return bX;
        // Stays at 0 on a forward slide; on a back slide the result is -width, which draws
        // nothing.
        case FollowMode::AtZero:
            return run.forward ? 0 : -width;
        case FollowMode::None:
            break;
        }
        return 0;
    };
    DrawButtonBar(follow(run.barMode));
    // Without a mode the panel is placed a full width to the left and its hook is not called,
    // whereas the button bar without a mode stays at 0.
    const int32_t panelX = run.panelMode == FollowMode::None ? -width : follow(run.panelMode);
    if (hooks_.nowPlayingPanel && panelX > -width)
        hooks_.nowPlayingPanel(panelX);
    DrawStatusBar();
    // Only after drawing, because ending the slide empties the snapshot that this frame may still
    // have needed.
    if (last)
        FinishSlide();
}

int64_t BrowseScreens::Now() const { return hooks_.now ? hooks_.now() : 0; }

} // namespace tolvo
