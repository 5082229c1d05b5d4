/*
 * Draws the playing screen of a music player: a cover face, a track-list face and the animated
 * card turn between them. DrawPanel is the way in for a frame and picks either a turn frame or a
 * face with the notice, header and controls over it. Texts and the list picture are rendered
 * beforehand into surfaces, which the drawing methods then blit at a panel offset x. Positions are
 * logical units times PixelScale, names ending in Px being pixels already. A new track list goes
 * through LoadTrackList, and a change of metrics or layout through FollowDisplay, which renders
 * the stored texts, rows and cover again.
 */
#include "ui/NowPlaying.h"

#include "audio/WaveOutput.h"
#include "graphics/Blit.h"
#include "graphics/Text.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace tolvo {

namespace {

constexpr uint32_t White = 0xFFFFFF;
constexpr uint32_t Black = 0x000000;
constexpr int32_t TextWeight = 400;
// The overlay fades in steps: 0 to 30 by 5 takes six calls of Step, and six more take it back to
// 0.
constexpr uint32_t OverlayAlphaMax = 30;
constexpr uint32_t OverlayStep = 5;
// Both corner buttons lie side by side in one picture: "back" fills 0 to 37 and the list button
// starts where it ends.
constexpr int32_t BackSliceWidth = 37;
constexpr int32_t ListSliceX = 37;
constexpr int32_t ListSliceWidth = 33;
constexpr int32_t CornerY = 21; // logical
// How far around the progress bar a finger takes hold of it (logical).
constexpr int32_t SeekBarReach = 12;
// The room the wider corner button ("back", 37 units) takes at either side.
constexpr int32_t CornerButtonsWidth = BackSliceWidth;
constexpr int32_t FlipRecedeFrames = 2;
// The width fractions in DrawFlipFrame use the literals 7 and 8, so they must change together with
// this count.
constexpr int32_t FlipTurnFrames = 7;
// Between the flip's frames, as between a slide's steps: 18 frames that a
// fast display would otherwise show in a blink.
constexpr int32_t FlipStepMs = 15;

} // namespace

NowPlayingScreen::NowPlayingScreen(Context context)
    : display_(context.display)
    , metrics_(context.metrics)
    , skin_(context.skin)
    , layout_(context.layout)
    , library_(context.library)
    , hooks_(std::move(context.hooks))
{
}

const Surface& NowPlayingScreen::BigPicture() const
{
    // A picture in cover_.big is used even when found is false; the skin's icon steps in when
    // nothing was found and big is empty. SmallPicture goes by found alone.
    return cover_.found || !cover_.big.Empty() ? cover_.big : skin_.musicBig;
}

const Surface& NowPlayingScreen::SmallPicture() const { return cover_.found ? cover_.small : skin_.musicSmall; }

void NowPlayingScreen::BlitLogical(
    const Surface& image, int32_t x, int32_t y, int32_t width, int32_t srcX, uint32_t mode, uint32_t alpha)
{
    const int32_t s = metrics_.PixelScale;
    BlitToFrame(image, &display_, x * s, y * s, width * s, 0, srcX * s, 0, mode, alpha, metrics_.DisplayAngle);
}

void NowPlayingScreen::BlitPixels(const Surface& image, int32_t x, int32_t y, uint32_t mode, uint32_t alpha)
{
    if (!image.Empty())
        BlitToFrame(image, &display_, x, y, 0, 0, 0, 0, mode, alpha, metrics_.DisplayAngle);
}

void NowPlayingScreen::DrawPanel(int32_t x)
{
    // x is the panel's left edge in pixels; a panel pushed a whole screen width to the left has
    // nothing to show.
    if (x <= -metrics_.ScreenWidth)
        return;
    // Turn frames are placed for a panel at rest, so a panel that is sliding draws its new face
    // flat instead. A turn frame brings its own header and controls, hence the return.
    if (flip_.active && x == 0) {
        DrawFlipFrame(Now());
        return;
    }
    if (listFace)
        DrawListFace(x);
    else
        DrawCoverFace(x);
    // The list picture is drawn over the full screen height, so the notice, header and controls
    // must come after it or scrolled rows would cover them.
    DrawNotice(x);
    DrawHeaderAndControls(x);
}

// White text on a dark band across the screen, in the middle of the face.
void NowPlayingScreen::DrawNotice(int32_t x)
{
    if (notice_.image.Empty())
        return;
    const int32_t margin = 6 * metrics_.PixelScale;
    display_.SelectColour(&skin_.black);
    FillScreenRect(&display_, x, notice_.yPx - margin, x + metrics_.ScreenWidth,
        notice_.yPx + notice_.image.Height() + margin, 26, metrics_.DisplayAngle);
    BlitPixels(notice_.image, x + notice_.xPx, notice_.yPx, BlitColourKey, Opaque);
}

void NowPlayingScreen::ShowNotice(std::u16string_view text)
{
    // An empty image is the sign for "no notice", so empty text and a failed rendering both end up
    // hiding it.
    if (text.empty()
        || !RenderText(notice_.image, &display_, metrics_.SmallTextHeight, RowTextWeight, White, text,
            DT_CENTER | DT_WORDBREAK, true, -20, Black)) {
        notice_.image.Reset(false);
        return;
    }
    // The middle is taken between header and control row: with 50 and 400 it is 225, and a text 40
    // pixels high starts at 205.
    const int32_t middle = (layout_.headerHeightPx + layout_.controlRowYPx) / 2;
    notice_.xPx = (metrics_.ScreenWidth - notice_.image.Width()) / 2;
    notice_.yPx = middle - notice_.image.Height() / 2;
}

void NowPlayingScreen::DrawCoverFace(int32_t x)
{
    BlitPixels(BigPicture(), x + cover_.xPx, cover_.yPx, BlitCopy, Opaque);
    BlitPixels(cover_.reflection, x + cover_.xPx, cover_.reflectionYPx, BlitCopy, Opaque);
    if (overlayAlpha > 0)
        DrawOverlay(x);
}

void NowPlayingScreen::Step(int32_t offsetBefore)
{
    // Call this after trackListOffset has moved, with the offset from before: the pair is what
    // DrawnTrackListOffset interpolates between.
    listFrom_ = offsetBefore;
    listTo_ = trackListOffset;
    if (overlayWanted)
        overlayAlpha = std::min(overlayAlpha + OverlayStep, OverlayAlphaMax);
    else
        overlayAlpha = overlayAlpha > OverlayStep ? overlayAlpha - OverlayStep : 0;
}

bool NowPlayingScreen::Settling() const
{
    // True while further frames are needed without any input. The fade does not count on the list
    // face, because the overlay is drawn on the cover face alone.
    return flip_.active || (!listFace && (overlayWanted ? overlayAlpha < OverlayAlphaMax : overlayAlpha > 0));
}

double NowPlayingScreen::DrawnTrackListOffset() const
{
    // An offset set since the last Step, such as a jump to the current track, matches no recorded
    // motion and is used as it is. Otherwise a step from -40 to -60 at a fraction of 0.25 is drawn
    // at -45.
    if (trackListOffset != listTo_ || listFrom_ == listTo_)
        return trackListOffset;
    return listFrom_ + (listTo_ - listFrom_) * motionFraction_;
}

void NowPlayingScreen::DrawOverlay(int32_t x)
{
    const int32_t scale = metrics_.PixelScale;
    const int32_t header = layout_.headerHeightPx;
    const uint32_t alpha = overlayAlpha;
    display_.SelectColour(&skin_.black);
    const int32_t right = metrics_.ScreenWidth;
    // This band lies directly below the header strip and is as high as it. Its opacity follows the
    // fade but stops at 14, while switches and times go on to the full 30.
    FillScreenRect(&display_, x, header + 16 * scale, right, 2 * header + 16 * scale, std::min<uint32_t>(alpha, 14),
        metrics_.DisplayAngle);
    // A switch picture holds its "off" and "on" frames side by side, so "on" reads from one frame
    // width further right.
    const auto drawSwitch = [&](const Surface& image, int32_t frameWidth, bool on, int32_t xPx) {
        if (!image.Empty())
            BlitToFrame(image, &display_, x + xPx, layout_.switchYPx, frameWidth, 0, on ? frameWidth : 0, 0,
                BlitColourKey, alpha, metrics_.DisplayAngle);
    };
    drawSwitch(skin_.repeat, layout_.repeatFrameWidth, view.repeatAlbum, layout_.repeatXPx);
    drawSwitch(skin_.shuffle, layout_.shuffleFrameWidth, view.playShuffle, layout_.shuffleXPx);
    // BlitLogical multiplies by the scale again, so the panel's pixel offset is first brought to
    // logical units.
    const int32_t barX = x / scale + layout_.progressBarX;
    BlitLogical(skin_.progressEmpty, barX, layout_.progressBarY, 0, 0, BlitColourKey, std::min<uint32_t>(alpha, 20));
    // An unknown duration of 0 would divide by zero, so the bar then stays empty. At 90 of 240
    // seconds a bar 160 wide is filled to 60; while a finger drags, its position in milliseconds
    // replaces the playing time. The products are 64-bit, and the clamp holds a position beyond
    // the duration at the full width.
    if (view.durationSeconds != 0) {
        const int32_t full = ProgressWidth();
        const int64_t cut = SeekPreviewShown()
            ? int64_t { seekPreviewMs_ } * full / (int64_t { view.durationSeconds } * 1000)
            : int64_t { view.positionSeconds } * full / view.durationSeconds;
        const int32_t width = static_cast<int32_t>(std::clamp<int64_t>(cut, 0, full));
        // Width 0 is what the empty bar above passes to be drawn uncut, so a played length of 0
        // must skip the blit.
        if (width > 0)
            BlitLogical(skin_.progressFull, barX, layout_.progressBarY, width, 0, BlitColourKey, alpha);
    }
    BlitPixels(position_.image, x + position_.xPx, position_.yPx, BlitColourKey, alpha);
    BlitPixels(elapsed_.image, x + elapsed_.xPx, elapsed_.yPx, BlitColourKey, alpha);
    BlitPixels(remaining_.image, x + remaining_.xPx, remaining_.yPx, BlitColourKey, alpha);
}

int32_t NowPlayingScreen::TrackListTopPx() const { return TrackRows(TrackCount()).RowTopPx(0, trackListOffset); }

void NowPlayingScreen::DrawListFace(int32_t x)
{
    // Between two steps of a fling the list stands between their offsets.
    const int32_t shift
        = static_cast<int32_t>(std::lround((DrawnTrackListOffset() - trackListOffset) * metrics_.PixelScale));
    const int32_t top = TrackListTopPx() + shift;
    // The list picture has a blank band of one screen height above its rows.
    trackSurface_.DrawToFrame(
        &display_, x, top - metrics_.ScreenHeight, metrics_.ScreenHeight, BlitCopy, Opaque, metrics_.DisplayAngle);
    if (rowHighlight.shown) {
        display_.SelectColour(&skin_.blue);
        FillScreenRect(&display_, rowHighlight.left + x, rowHighlight.top, rowHighlight.right + x, rowHighlight.bottom,
            Opaque, metrics_.DisplayAngle);
        // The row's own text over the blue: its background is the key.
        trackSurface_.CopyRegion(highlightRow_, metrics_.ScreenWidth, metrics_.FolderRowHeight, 0,
            metrics_.ScreenHeight + rowHighlight.top - top);
        BlitPixels(highlightRow_, x, rowHighlight.top, BlitColourKey, Opaque);
    }
    // On the first row the marker starts 5 logical units below the row's top, 37 here against 32
    // in TrackRows. Adding shift keeps it moving with the list between two steps.
    if (currentIndex >= 0) {
        const int32_t scale = metrics_.PixelScale;
        const Surface& marker = view.pausedByUser ? skin_.pausedMarker : skin_.playingMarker;
        BlitPixels(marker, x + 18 * scale,
            currentIndex * metrics_.FolderRowHeight + scale * trackListOffset + layout_.headerHeightPx + 37 * scale
                + shift,
            BlitCopy, Opaque);
    }
}

void NowPlayingScreen::DrawHeaderAndControls(int32_t x)
{
    const int32_t scale = metrics_.PixelScale;
    const int32_t header = layout_.headerHeightPx;
    BlitToFrame(skin_.headerStrip, &display_, x, 16 * scale, 0, 0, 0, 0, BlitBlend, 20, metrics_.DisplayAngle);

    // The three lines are centred as one block: 54 pixels of text in a header of 60 start 3 pixels
    // down. A block taller than the header starts at its top instead of rising above it.
    const int32_t lines = artist_.image.Height() + title_.image.Height() + album_.image.Height();
    int32_t y = std::max(0, (header - lines) / 2) + 17 * scale;
    for (const TextImage* line : { &artist_, &title_, &album_ }) {
        BlitPixels(line->image, x + line->xPx, y, BlitColourKey, Opaque);
        y += line->image.Height();
    }

    BlitLogical(skin_.cornerButtons, x / scale, CornerY, BackSliceWidth, 0, BlitColourKey, Opaque);
    // During the turn the corner shows the face the card shows.
    const bool listShown = flip_.active ? flip_.showingList : listFace;
    // The right corner shows what a turn leads to: the list button over the cover, the small cover
    // over the list.
    if (!listShown)
        BlitLogical(skin_.cornerButtons, x / scale + metrics_.LogicalWidth - 36, CornerY, ListSliceWidth, ListSliceX,
            BlitColourKey, Opaque);
    else
        BlitPixels(SmallPicture(), x + metrics_.ScreenWidth - 36 * scale, CornerY * scale, BlitCopy, Opaque);

    BlitToFrame(skin_.controlBarArt, &display_, x, layout_.controlBarY * scale, metrics_.ScreenWidth, 0, 0, 0,
        BlitBlend, 15, metrics_.DisplayAngle);
    const int32_t rowY = layout_.controlRowYPx;
    BlitPixels(skin_.forward, x + layout_.forwardXPx, rowY, BlitCopy, Opaque);
    BlitPixels(skin_.backward, x + layout_.backwardXPx, rowY, BlitCopy, Opaque);
    // The button offers the opposite of the present state. The reference is reused below to centre
    // the pressed mark on whichever picture is drawn.
    const Surface& play = view.pausedByUser ? skin_.play : skin_.pause;
    BlitPixels(play, x + layout_.playXPx, rowY, BlitCopy, Opaque);
    const auto drawPressed = [&](bool isPressed, const Surface& button, int32_t buttonX) {
        if (!isPressed)
            return;
        const Surface& over = skin_.pressed;
        // A mark larger than its button gets a negative offset and so sticks out evenly: 80 over
        // 60 starts 10 pixels to the left.
        BlitPixels(over, x + buttonX + (button.Width() - over.Width()) / 2,
            rowY + (button.Height() - over.Height()) / 2, BlitCopy, Opaque);
    };
    drawPressed(pressed.play, play, layout_.playXPx);
    drawPressed(pressed.forward, skin_.forward, layout_.forwardXPx);
    drawPressed(pressed.backward, skin_.backward, layout_.backwardXPx);
    DrawVolumeBar(x);
}

void NowPlayingScreen::DrawVolumeBar(int32_t x)
{
    const int32_t scale = metrics_.PixelScale;
    const int32_t barX = x / scale + layout_.volumeBarX;
    BlitLogical(skin_.volumeEmpty, barX, layout_.volumeBarY, 0, 0, BlitColourKey, 20);
    const int32_t full = skin_.Logical(skin_.volumeFull.Width());
    // The volume is capped before the conversion to a signed number, so a value above MaxVolume
    // fills the bar exactly.
    const int32_t fill = static_cast<int32_t>(std::min<uint32_t>(view.volume, MaxVolume)) * full / MaxVolume;
    if (fill > 0)
        BlitLogical(skin_.volumeFull, barX, layout_.volumeBarY, fill, 0, BlitColourKey, 30);
    // The knob's centre sits on the end of the fill: bar at 60, fill 50 and a knob 20 wide give
    // 100. The value is kept without the panel offset and is refreshed by drawing, so it is as old
    // as the last frame.
    knobX_ = layout_.volumeBarX + fill - skin_.Logical(skin_.volumeKnob.Width()) / 2;
    BlitLogical(skin_.volumeKnob, x / scale + knobX_, layout_.volumeKnobY, 0, 0, BlitColourKey, Opaque);
}

void NowPlayingScreen::LookUpFolderCover(std::u16string_view folder, bool debug)
{
    // The folder is remembered so that FollowDisplay can repeat the lookup when the metrics
    // change.
    coverFolder_.assign(folder);
    coverLooked_ = true;
    LookUpCover(cover_, skin_, metrics_, folder, debug);
}

int32_t NowPlayingScreen::LoadTrackList(std::u16string_view currentPath, bool atFirst, Player* tagReader)
{
    const std::u16string path(currentPath); // the library's lists may hold the caller's string
    const int32_t index = library_.LoadTrackEntries(path, atFirst);
    const int32_t count = static_cast<int32_t>(library_.TrackList.size());
    // The steps below depend on their order: MakeTrackSurface needs the new rows and sets
    // TrackListLimit, which OffsetShowingTrack then reads to bring the track into view.
    rows_.clear();
    rows_.reserve(static_cast<size_t>(count));
    for (const std::u16string& entry : library_.TrackList) {
        // A fresh result for every entry keeps one file's title or duration from carrying over to
        // the next.
        TitleAndDuration read;
        ReadTitleAndDuration(tagReader, entry, read);
        rows_.push_back({ std::move(read.title), std::move(read.duration) });
    }
    MakeTrackSurface();
    trackListOffset = OffsetShowingTrack(TrackRows(count), index, 0);
    currentIndex = index;
    RenderPosition(index, count);
    return index;
}

// The scroll limit and the picture of the rows read, for the metrics as
// they are now.
void NowPlayingScreen::MakeTrackSurface()
{
    const int32_t count = TrackCount();
    const int32_t scale = metrics_.PixelScale;
    // Offsets are logical and grow negative as the list scrolls up. With 480 pixels, rows of 40
    // and scale 1, fewer than 10 tracks give 0 here; 20 tracks give 240 - 800 - 5 = -565. The
    // 64-bit product and the floor at INT32_MIN keep a huge list from overflowing.
    const int32_t rowHeight = metrics_.RowHeight;
    // The row height is in pixels: the list ends a little below the middle
    // of the screen at every scale.
    const int32_t byRows = count < metrics_.ScreenHeight / rowHeight - 2
        ? 0
        : static_cast<int32_t>(std::max<int64_t>(
            INT32_MIN, int64_t { metrics_.LogicalHeight } / 2 - int64_t { count } * rowHeight / scale - 5));
    // The lower of the two limits wins, which allows the longer scroll.
    library_.TrackListLimit = std::min(byRows, TrackRows(count).LastRowAbove(layout_.controlBarY));
    // The highlight's rectangle was computed for the former rows and metrics.
    rowHighlight.shown = false;
    const ListRows rows { count, metrics_.ScreenHeight, rowHeight };
    // The painter reads rows_ and metrics_ at the time it runs, so the picture has to be created
    // again whenever either changes.
    std::lock_guard lock(trackSurface_.Mutex());
    trackSurface_.Create(metrics_.ScreenWidth, metrics_.ScreenHeight, rows, nullptr,
        [this](Surface& window, int32_t top, int32_t from, int32_t to) { PaintTrackRows(window, top, from, to); });
}

void NowPlayingScreen::FollowDisplay()
{
    FinishFlip(); // the new face is already the one shown
    if (coverLooked_)
        LookUpCover(cover_, skin_, metrics_, coverFolder_, false);
    // The stored texts are passed as views of the very strings they are assigned to. That works
    // because assigning a string its own full text leaves the characters in place.
    RenderInfoLines(artistText_, titleText_, albumText_);
    RenderTimes(elapsedSeconds_, remainingSeconds_);
    RenderPosition(currentIndex, TrackCount());
    MakeTrackSurface();
    // MakeTrackSurface has just set a new limit, and the old offset may lie beyond it. The inner
    // min guards std::clamp, whose lower bound must not exceed the upper.
    trackListOffset = std::clamp(trackListOffset, std::min(library_.TrackListLimit, 0), 0);
    pressed = {};
}

// The rows with the track-list background behind them, stretched over the
// rows alone; the bands above and below stay black.
void NowPlayingScreen::PaintTrackRows(Surface& window, int32_t windowTop, int32_t from, int32_t to)
{
    const int32_t scale = metrics_.PixelScale;
    const int32_t rowHeight = metrics_.RowHeight;
    // All heights here count from the top of the whole list picture, where the rows begin one
    // screen height down. The window covers just a part of it from windowTop on, so windowTop is
    // subtracted before a window line is addressed.
    const int32_t top = metrics_.ScreenHeight;
    const int64_t listHeight = int64_t { TrackCount() } * rowHeight;
    const Surface& background = skin_.trackListBackground;
    if (!background.Empty() && listHeight > 0) {
        const int64_t ys = int64_t { background.Height() } * 256 / listHeight;
        const int64_t xs = int64_t { background.Width() } * 256 / window.Width();
        const int64_t first = std::max<int64_t>(from, top);
        const int64_t last = std::min<int64_t>(to, top + listHeight);
        for (int64_t y = first; y < last; ++y) {
            Pixel* row = window.Row(static_cast<int32_t>(y - windowTop));
            const Pixel* source = background.Row(static_cast<int32_t>(((y - top) * ys) >> 8));
            for (int32_t x = 0; x < window.Width(); ++x)
                row[x] = source[(x * xs) >> 8];
        }
    }
    const int32_t half = rowHeight / 2;
    const int64_t firstRow = std::max<int64_t>(0, (int64_t { from } - top) / rowHeight - 1);
    for (int64_t k = firstRow; k < TrackCount(); ++k) {
        const int64_t rowTop = top + 6 + k * rowHeight;
        // Rows follow each other downwards, so none after this one can reach the painted range.
        if (rowTop >= to)
            break;
        if (!Crosses(rowTop, rowHeight, from, to))
            continue;
        const int32_t t = static_cast<int32_t>(rowTop);
        const Row& row = rows_[static_cast<size_t>(k)];
        RenderText(rowText_, &display_, RowTextHeight * scale, RowTextWeight, White, FromUtf8(std::to_string(k + 1)), 0,
            false, 0, Black);
        // Number, title and duration are centred in the upper half of the row. They share
        // rowText_, so each must be drawn before the next is rendered.
        ListSurface::DrawItem(window, windowTop, rowText_, &display_, 3 * scale, t + (half - rowText_.Height()) / 2);
        // The title wraps in as many lines as the row holds, inside the row.
        const int32_t textHeight = RowTextHeight * scale;
        // The 68 units left out are the 35 before the title and the 33 at the right edge kept for
        // the duration.
        RenderTextInBox(rowText_, textHeight, RowTextWeight, White, row.title, DT_WORDBREAK,
            std::max(1, metrics_.ScreenWidth - 68 * scale), std::max(1, rowHeight / textHeight), Black);
        // Centring a tall title would lift it out of its slot: with rows of 40, a text of 36 and t
        // at 486 it would start at 478, and the clamp moves it to 480. The inner max keeps the
        // bounds in order for a text taller than the row, which then starts at the slot's top.
        const int32_t slotTop = t - 6;
        const int32_t titleY = std::clamp(
            t + (half - rowText_.Height()) / 2, slotTop, std::max(slotTop, slotTop + rowHeight - rowText_.Height()));
        ListSurface::DrawItem(window, windowTop, rowText_, &display_, 35 * scale, titleY);
        RenderText(rowText_, &display_, RowTextHeight * scale, RowTextWeight, White, row.duration, 0, false, 0, Black);
        ListSurface::DrawItem(window, windowTop, rowText_, &display_, metrics_.ScreenWidth - 33 * scale + 2,
            t + (half - rowText_.Height()) / 2);
    }
}

ListGeometry NowPlayingScreen::TrackRows(int32_t count) const
{
    const int32_t scale = metrics_.PixelScale;
    // Drawing, hit testing and scrolling take the list's place from here, so they agree on where a
    // row is. With scale 2 and a header of 60 pixels the first row starts at 124.
    return { scale, 32 * scale + layout_.headerHeightPx, metrics_.RowHeight, count };
}

// The band the list shows whole rows in: from its top at offset 0 down to
// the control bar.
int32_t NowPlayingScreen::OffsetShowingTrack(const ListGeometry& rows, int32_t row, int32_t offset) const
{
    // The offset and controlBarY are logical, so the first row's pixel top is converted to match
    // them.
    const int32_t top = rows.firstRowTopPx / metrics_.PixelScale;
    return rows.OffsetShowing(row, offset, top, layout_.controlBarY, library_.TrackListLimit);
}

void NowPlayingScreen::ShowCurrentTrack()
{
    // Starting from the present offset, unlike LoadTrackList, which starts from 0 for a new list.
    trackListOffset = OffsetShowingTrack(TrackRows(TrackCount()), currentIndex, trackListOffset);
}

// A touch is matched against the offset the list is heading for, not the interpolated one drawn
// between two steps.
int32_t NowPlayingScreen::TrackRowAt(int32_t y) const { return TrackRows(TrackCount()).RowAt(y, trackListOffset); }

// A negative row hides the highlight. The rectangle is fixed in screen pixels for the offset at
// the time of the call and does not follow later scrolling.
void NowPlayingScreen::SetRowHighlight(int32_t row)
{
    rowHighlight.shown = row >= 0;
    if (row < 0)
        return;
    const ListGeometry rows = TrackRows(TrackCount());
    rowHighlight.left = 0;
    rowHighlight.right = metrics_.ScreenWidth;
    rowHighlight.top = rows.RowTopPx(row, trackListOffset);
    rowHighlight.bottom = rowHighlight.top + rows.rowHeightPx;
}

void NowPlayingScreen::RenderInfoLines(std::u16string_view artist, std::u16string_view title, std::u16string_view album)
{
    artistText_.assign(artist);
    titleText_.assign(title);
    albumText_.assign(album);
    // The lines stand between the corner buttons, centred on the screen, in
    // the header strip: the title takes the lines the artist and album leave.
    const int32_t scale = metrics_.PixelScale;
    // Both sides give up the width of the wider button, so the text stays centred on the screen:
    // 640 pixels at scale 2 leave 640 - 148 = 492.
    const int32_t boxWidth = std::max(1, metrics_.ScreenWidth - 2 * CornerButtonsWidth * scale);
    const int32_t headerLines = std::max(1, layout_.headerHeightPx / std::max<int32_t>(1, metrics_.SmallTextHeight));
    // A header of 60 pixels with text of 18 has room for 3 lines: the title gets 1 beside artist
    // and album, 2 when one of them is empty, and never less than 1.
    const int32_t titleLines = std::max(1, headerLines - (artist.empty() ? 0 : 1) - (album.empty() ? 0 : 1));
    const auto render = [&](TextImage& line, std::u16string_view text, int32_t lines) {
        if (text.empty()
            || !RenderTextInBox(line.image, metrics_.SmallTextHeight, TextWeight, White, text, DT_CENTER | DT_WORDBREAK,
                boxWidth, lines, Black)) {
            line.image.Reset(false);
            line.xPx = 0;
            return;
        }
        line.xPx = (metrics_.ScreenWidth - line.image.Width()) / 2;
    };
    render(artist_, artist, 1);
    render(title_, title, titleLines);
    render(album_, album, 1);
    infoTexts_[0] = artist;
    infoTexts_[1] = title;
    infoTexts_[2] = album;
}

int32_t NowPlayingScreen::ProgressWidth() const { return skin_.Logical(skin_.progressFull.Width()); }

// The bar, and a finger's width around it.
bool NowPlayingScreen::SeekBarHolds(int32_t x, int32_t y) const
{
    // The bar can be held as soon as the overlay is wanted, even while it is still fading in, but
    // not without a known duration, since there would be no time to seek to.
    if (listFace || !overlayWanted || view.durationSeconds <= 0)
        return false;
    // Sideways the reach is half of that above and below: a bar from 60 to 260 takes x from 54 up
    // to 265.
    const int32_t left = layout_.progressBarX - SeekBarReach / 2;
    const int32_t right = layout_.progressBarX + ProgressWidth() + SeekBarReach / 2;
    const int32_t top = layout_.progressBarY - SeekBarReach;
    const int32_t bottom = layout_.progressBarY + skin_.Logical(skin_.progressFull.Height()) + SeekBarReach;
    return x >= left && x < right && y >= top && y < bottom;
}

int32_t NowPlayingScreen::SeekPositionMs(int32_t x, int32_t durationMs) const
{
    const int32_t width = ProgressWidth();
    if (width <= 0 || durationMs <= 0)
        return 0;
    // A finger beyond either end counts as that end. On a bar at 60 that is 200 wide, x = 110 in a
    // track of 240000 ms gives 60000. The product is 64-bit because 400 units times 6000000 ms
    // would already overflow 32 bits.
    const int64_t along = std::clamp(x - layout_.progressBarX, 0, width);
    return static_cast<int32_t>(along * durationMs / width);
}

void NowPlayingScreen::ShowSeekPreview(int32_t positionMs)
{
    // Positions on show are never negative, which leaves -1 free for EndSeekPreview to mark that
    // no finger holds the bar.
    seekPreviewMs_ = std::max(0, positionMs);
    const int32_t seconds = seekPreviewMs_ / 1000;
    // The remaining time is shown as a negative number: 60 of 240 seconds gives -180.9, cut to
    // -180, and at the very end -0.9 becomes 0.
    RenderTimeImages(seconds, static_cast<int32_t>(std::trunc(double(seconds - view.durationSeconds) - 0.9)));
}

void NowPlayingScreen::EndSeekPreview()
{
    if (!SeekPreviewShown())
        return;
    seekPreviewMs_ = -1;
    // RenderTimes went on storing the playing times during the drag, so the display returns to the
    // latest ones.
    RenderTimeImages(elapsedSeconds_, remainingSeconds_);
}

void NowPlayingScreen::RenderTimes(int32_t elapsedSeconds, int32_t remainingSeconds)
{
    elapsedSeconds_ = elapsedSeconds;
    remainingSeconds_ = remainingSeconds;
    if (!SeekPreviewShown()) // the finger's position stays on show until it lets go
        RenderTimeImages(elapsedSeconds, remainingSeconds);
}

void NowPlayingScreen::RenderTimeImages(int32_t elapsedSeconds, int32_t remainingSeconds)
{
    const int32_t scale = metrics_.PixelScale;
    const int32_t header = layout_.headerHeightPx;
    RenderText(elapsed_.image, &display_, metrics_.SmallTextHeight, TextWeight, White, FormatTime(elapsedSeconds), 0,
        false, 0, Black);
    RenderText(remaining_.image, &display_, metrics_.SmallTextHeight, TextWeight, White, FormatTime(remainingSeconds),
        0, false, 0, Black);
    // A live stream has no end to count down to, so its remaining time is taken off again.
    if (view.live)
        remaining_.image.Reset(false);
    // The elapsed time ends 5 units before the bar and the remaining time starts 3 units after it,
    // so their widths can change without touching the bar. Both are centred in the band
    // DrawOverlay fills.
    elapsed_.xPx = (layout_.progressBarX - 5) * scale - elapsed_.image.Width();
    remaining_.xPx = (layout_.progressBarX + skin_.Logical(skin_.progressFull.Width()) + 3) * scale;
    elapsed_.yPx = 16 * scale + header + (header - elapsed_.image.Height()) / 2;
    remaining_.yPx = 16 * scale + header + (header - remaining_.image.Height()) / 2;
}

void NowPlayingScreen::RenderPosition(int32_t index, int32_t count)
{
    const int32_t scale = metrics_.PixelScale;
    // The index counts from 0 and the text from 1: index 4 of 12 tracks reads "5 of 12".
    RenderText(position_.image, &display_, metrics_.SmallTextHeight, TextWeight, White,
        FromUtf8(std::to_string(index + 1)) + u" of " + FromUtf8(std::to_string(count)), 0, false, 0, Black);
    position_.xPx = (metrics_.ScreenWidth - position_.image.Width()) / 2;
    // The text's lower edge rests one logical unit above the lower edge of the overlay band.
    position_.yPx = 15 * scale + 2 * layout_.headerHeightPx - position_.image.Height();
}

// The face's picture as the flip turns it: the cover (or music icon) whole,
// or the part of the track list on screen.
void NowPlayingScreen::FacePicture(bool list, Surface& copy, int32_t& y)
{
    if (!list) {
        CopySurface(copy, BigPicture(), 0, 0, 0, 0);
        y = cover_.yPx;
        return;
    }
    y = TrackListTopPx();
    const int32_t skip = y < 0 ? -y : 0;
    y = std::max(y, 0);
    const int64_t rowsBelow = int64_t { TrackCount() } * metrics_.RowHeight - skip;
    const int32_t height = static_cast<int32_t>(std::clamp<int64_t>(rowsBelow, 0, metrics_.ScreenHeight - y));
    // With no rows on screen the copy is emptied, and the turn then shows the header and controls
    // without a picture.
    if (height <= 0) {
        copy.Reset(false);
        return;
    }
    trackSurface_.CopyRegion(copy, metrics_.ScreenWidth, height, 0, metrics_.ScreenHeight + skip);
}

// Each flip frame: the status bar (drawn over the panel by the frame) and
// the header and controls over the turning picture.
void NowPlayingScreen::FinishFlipFrame() { DrawHeaderAndControls(0); }

// The picture scaled to its size, centred, with its reflection below.
void NowPlayingScreen::FlipFrame(const Surface& picture, int32_t left, int32_t top, bool reflect)
{
    ClearFrame(&display_, 0);
    if (!picture.Empty()) {
        BlitPixels(picture, left, top, BlitCopy, Opaque);
        // The picture's size changes from frame to frame, so its reflection is made anew; if that
        // fails, the picture is shown without one.
        if (reflect && MakeReflection(reflection_, picture, 0))
            BlitPixels(reflection_, left, top + picture.Height(), BlitCopy, Opaque);
    }
    FinishFlipFrame();
}

// One frame of a turn: the picture warped into a trapezoid nearWidth wide
// whose one vertical edge stands at full height and whose other (the right
// one with cutRight) is cut to farHeight, centred in the space the full
// picture took.
void NowPlayingScreen::WarpFrame(const Surface& picture, int32_t height, int32_t y, int32_t nearHeight,
    int32_t farHeight, int32_t nearWidth, bool cutRight, bool reflect)
{
    ClearFrame(&display_, 0);
    if (!picture.Empty() && nearWidth > 0) {
        // The difference is split between top and bottom: 240 against 180 takes 30 off both ends
        // of the far edge.
        const int32_t cutFar = std::max(0, (nearHeight - farHeight) / 2);
        const int32_t x1 = nearWidth;
        const int32_t bottom = nearHeight;
        int ok = 0;
        // The corners are passed as top left, top right, bottom left, bottom right; the two calls
        // differ in which side is shortened.
        if (cutRight)
            ok = WarpSurface(scratch_, picture, 0, 0, x1, cutFar, 0, bottom, x1, bottom - cutFar, 0, reflect);
        else
            ok = WarpSurface(scratch_, picture, 0, cutFar, x1, 0, 0, bottom - cutFar, x1, bottom, 0, reflect);
        if (ok)
            BlitPixels(scratch_, (metrics_.ScreenWidth - scratch_.Width()) / 2, y + (height - nearHeight) / 2, BlitCopy,
                Opaque);
    }
    FinishFlipFrame();
}

// The card turns at once: the face (and what a finger reaches) is the new
// one from now on, while the frames of the drawing timer show the turn: the
// old face recedes for 2 frames and turns away in 7, the new one turns in
// in 7 and comes forward in 2, one frame every 15 ms.
void NowPlayingScreen::Flip()
{
    // A turn still running is dropped first, so a quick second call starts from the face that turn
    // was leading to.
    FinishFlip();
    FlipRun& run = flip_;
    run.toList = !listFace;
    if (run.toList) // the card turns to show the track that plays
        ShowCurrentTrack();
    // The old face must be captured before listFace changes. The list is already scrolled to the
    // playing track by then, so its picture matches what will be shown after the turn.
    FacePicture(listFace, run.a, run.yA);
    run.reflectA = !listFace;
    listFace = run.toList;
    FacePicture(listFace, run.b, run.yB);
    run.reflectB = !listFace;
    const int32_t wA = run.a.Width(), hA = run.a.Height();
    // The size at which receding ends is made once here, so the turning frames need only warp it.
    // Dividing before multiplying matches the rounding in DrawFlipFrame: 320 becomes 300 in both.
    ScaleSurface(run.turningA, run.a, wA - FlipRecedeFrames * (wA / 32), hA - FlipRecedeFrames * (hA / 32));
    const int32_t wB = run.b.Width(), hB = run.b.Height();
    ScaleSurface(run.turningB, run.b, wB - wB / 16, hB - hB / 16);
    run.startMs = Now();
    run.active = true;
    if (hooks_.motionStarted)
        hooks_.motionStarted();
    // Without a clock Now() stays at 0, so the turn would stand at its first frame and never end.
    if (!hooks_.now) { // no clock to run on: the turn is over at once
        FinishFlip();
        return;
    }
}

int64_t NowPlayingScreen::Now() const { return hooks_.now ? hooks_.now() : 0; }

void NowPlayingScreen::FinishFlip()
{
    if (!flip_.active)
        return;
    // This drops both faces' pictures together with the active flag. Flip has already switched
    // listFace, so stopping early leaves the right face in place.
    flip_ = {};
    scratch_.Reset(true);
    reflection_.Reset(true);
}

// The frame of the turn due at time now; the last one ends it.
void NowPlayingScreen::DrawFlipFrame(int64_t now)
{
    const int32_t frames = 2 * (FlipRecedeFrames + FlipTurnFrames);
    // Frames go by time and not by calls, so a slow display skips some. Frame 0 lasts until 30 ms
    // have passed, frame 1 follows, and the last, 17, is due at 270 ms.
    const int64_t due = (now - flip_.startMs) / FlipStepMs - 1;
    const int32_t k = static_cast<int32_t>(std::clamp<int64_t>(due, 0, frames - 1));
    DrawFlipFrame(k);
    if (hooks_.presented)
        hooks_.presented();
    // The turn ends after its last frame is drawn, because DrawFlipFrame(k) still uses the
    // pictures FinishFlip releases. The next DrawPanel draws the face normally.
    if (k == frames - 1)
        FinishFlip();
}

void NowPlayingScreen::DrawFlipFrame(int32_t k)
{
    // Set before any drawing, because the header drawn at the end of the frame picks its corner
    // button by it. The old face counts for frames 0 to 8, the new one from 9 on.
    flip_.showingList = k < FlipRecedeFrames + FlipTurnFrames ? !flip_.toList : flip_.toList;
    const FlipRun& run = flip_;
    const int32_t width = metrics_.ScreenWidth;
    // Direction 1 (to the list) turns the right edge away; direction 2 the left.
    const bool rightEdgeMoves = run.toList;
    const int32_t wA = run.a.Width(), hA = run.a.Height();
    const int32_t wB = run.b.Width(), hB = run.b.Height();
    if (k < FlipRecedeFrames) { // A recedes
        const int32_t r = k + 1;
        const int32_t w = wA - r * (wA / 32);
        // Moving down by 1/64 of the height for every 1/32 lost keeps the picture centred: 320
        // shrinks to 310 and moves down 5.
        const int32_t h = hA - r * (hA / 32);
        ScaleSurface(scratch_, run.a, w, h);
        // For an empty face the empty picture itself is passed on, so nothing left in scratch_
        // from an earlier frame can appear.
        FlipFrame(run.a.Empty() ? run.a : scratch_, (width - w) / 2, run.yA + r * (hA / 64), run.reflectA);
        return;
    }
    k -= FlipRecedeFrames;
    if (k < FlipTurnFrames) { // A turns away
        // Over the seven frames the width falls from 7/8 to 1/8 while the far edge shrinks. A
        // picture of 300 by 300 goes from 262 wide with a far edge of 282 to 37 wide with 174. The
        // new face later shortens the opposite edge.
        const int32_t w = run.turningA.Width(), h = run.turningA.Height();
        const int32_t top = run.yA + FlipRecedeFrames * (hA / 64);
        WarpFrame(run.turningA, h, top, h, h - 2 * (k + 1) * (h / 32), w * (7 - k) / 8, !rightEdgeMoves, run.reflectA);
        return;
    }
    k -= FlipTurnFrames;
    const int32_t w0 = wB - wB / 16, h0 = hB - hB / 16;
    const int32_t top0 = run.yB + 2 * (hB / 64);
    if (k < FlipTurnFrames) { // B turns in
        // The cut shrinks as the face opens: at a height of 300 it runs from 75 to 21, so the far
        // edge grows from 150 to 258 while the width goes from 1/8 to 7/8.
        const int32_t cut = h0 / 4 - k * (h0 / 32);
        WarpFrame(run.turningB, h0, top0, h0, h0 - 2 * cut, w0 * (k + 1) / 8, rightEdgeMoves, run.reflectB);
        return;
    }
    k -= FlipTurnFrames; // B comes forward
    // The last frame takes the exact size and place, since the rounded steps can fall short: a
    // width of 240 goes 225, 232 and would stop at 239, leaving a visible jump to the resting
    // face.
    const bool last = k == FlipRecedeFrames - 1;
    const int32_t w = last ? wB : std::min(wB, w0 + (k + 1) * (wB / 32));
    const int32_t h = last ? hB : std::min(hB, h0 + (k + 1) * (hB / 32));
    const int32_t top = last ? run.yB : top0 - (k + 1) * (hB / 64);
    ScaleSurface(scratch_, run.b, w, h);
    FlipFrame(run.b.Empty() ? run.b : scratch_, (width - w) / 2, top, run.reflectB);
}

} // namespace tolvo
