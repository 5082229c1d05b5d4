/*
 * Turns touch, wheel and frame events into button presses, list scrolling, album swipes, seeking
 * and volume changes. OnPress notes in the pressed flags what lies under the finger and may start
 * a drag; OnMove lets the seek bar or volume knob take the finger before the drag does; OnRelease
 * acts on a button only when the finger lifts over the one it went down on, then clears the flags
 * and the drag. The two lists share one fling and one drag but keep their own offsets and rebound
 * flags; OnFrameTick carries the fling on.
 */
#include "ui/Touch.h"

#include "audio/WaveOutput.h"

#include <algorithm>
#include <cstdlib>

namespace tolvo {

TouchInput::TouchInput(Context context)
    : browse_(context.browse)
    , nowPlaying_(context.nowPlaying)
    , navigation_(context.navigation)
    , metrics_(context.metrics)
    , layout_(context.layout)
    , skin_(context.skin)
    , player_(context.player)
    , hooks_(std::move(context.hooks))
{
}

// The bar's buttons and the two of the quit dialog share one row and one size; only x tells them
// apart.
TouchInput::Rect TouchInput::BrowseButton(int32_t x) const
{
    return { x, layout_.buttonRowY, x + layout_.buttonWidth, layout_.buttonRowY + layout_.buttonHeight };
}

TouchInput::Rect TouchInput::BackButton() const { return { 0, 0, CornerButtonWidth, HeaderHeight }; }

TouchInput::Rect TouchInput::FlipButton() const
{
    return { metrics_.LogicalWidth - CornerButtonWidth, 0, metrics_.LogicalWidth, HeaderHeight };
}

TouchInput::Rect TouchInput::ControlButton(const Surface& image, int32_t xPx) const
{
    // The layout and the picture are in pixels, the finger in logical units. At scale 2 a picture
    // 60 pixels wide at xPx 100 covers x 50 to 80.
    const int32_t s = metrics_.PixelScale;
    const int32_t left = xPx / s;
    const int32_t top = layout_.controlRowYPx / s;
    return { left, top, left + image.Width() / s, top + image.Height() / s };
}

TouchInput::Rect TouchInput::RepeatSwitch() const
{
    const int32_t s = metrics_.PixelScale;
    // Starts 16 units below the header and is as tall as the header: with a header of 50 pixels at
    // scale 2 it runs from y 41 to 66.
    const int32_t h = layout_.headerHeightPx / s + 16;
    return { 0, h, layout_.repeatFrameWidth / s, h + layout_.headerHeightPx / s };
}

TouchInput::Rect TouchInput::ShuffleSwitch() const
{
    const int32_t s = metrics_.PixelScale;
    const int32_t h = layout_.headerHeightPx / s + 16;
    return { metrics_.LogicalWidth - layout_.shuffleFrameWidth / s, h, metrics_.LogicalWidth,
        h + layout_.headerHeightPx / s };
}

void TouchInput::Store(std::u16string_view name, uint32_t value)
{
    // Without the hook a change still applies now but is not kept.
    if (hooks_.storeSetting)
        hooks_.storeSetting(name, value);
}

void TouchInput::StopMotion()
{
    // Leaves drag_.active alone, so a finger still down goes on dragging; its sideways travel
    // counts from zero again towards an album change.
    fling_ = {};
    drag_.horizontal.sum = {};
}

// ---- Scrolling -------------------------------------------------------------

void TouchInput::ScrollBrowseList(int32_t delta)
{
    MusicLibrary& library = browse_.library;
    // The list is a working copy: its offset and rebound flag must be written back after the step,
    // or the movement is lost.
    ScrollList list { library.ScrollOffset, library.ScrollLimit, browseRebound_ };
    ScrollBy(list, fling_, delta, drag_.active);
    library.ScrollOffset = list.offset;
    browseRebound_ = list.rebound;
}

void TouchInput::ScrollTrackList(int32_t delta)
{
    ScrollList list { nowPlaying_.trackListOffset, browse_.library.TrackListLimit, listRebound_ };
    ScrollBy(list, fling_, delta, drag_.active);
    nowPlaying_.trackListOffset = list.offset;
    listRebound_ = list.rebound;
}

void TouchInput::Wheel(int32_t delta)
{
    const bool browsing = OnBrowseScreen();
    // The cover face has nothing to scroll.
    if (!browsing && !nowPlaying_.listFace)
        return;
    const int32_t offset = browsing ? browse_.library.ScrollOffset : nowPlaying_.trackListOffset;
    const int32_t limit = browsing ? browse_.library.ScrollLimit : browse_.library.TrackListLimit;
    // As far as the ends: a wheel has no release to spring the list back.
    const int32_t step = std::clamp(delta, offset, offset - limit);
    // At an end nothing moves, and a running fling is left alone; a real step ends it.
    if (step == 0)
        return;
    fling_ = {};
    if (browsing)
        ScrollBrowseList(step);
    else
        ScrollTrackList(step);
}

// The time base of a spring-back and the longest step: the frame's height in
// logical units, as tall as the 240 x 320 design at most. In pixels a
// scale-2 list would spring back half as fast, and on a taller frame the
// shrinking steps would run out before the list is back at its end.
int32_t TouchInput::MotionHeight() const
{
    // A frame of 480 pixels at scale 2 gives 240, one of 800 gives 400 and is cut to DesignHeight.
    // The inner max keeps a scale of 0 from dividing by zero.
    return std::min(metrics_.FrameHeight / std::max<int32_t>(1, metrics_.PixelScale), DesignHeight);
}

void TouchInput::OnFrameTick()
{
    const int32_t frameHeight = MotionHeight();
    if (OnBrowseScreen()) {
        MusicLibrary& library = browse_.library;
        ScrollList list { library.ScrollOffset, library.ScrollLimit, browseRebound_ };
        FlingStep(list, fling_, drag_.active, frameHeight);
        library.ScrollOffset = list.offset;
        browseRebound_ = list.rebound;
        return;
    }
    // A fling left from the list face ends here once the cover shows; during a drag the finger
    // alone moves the list.
    if (!nowPlaying_.listFace || drag_.active || fling_.distance == 0) {
        if (!drag_.active)
            StopMotion();
        return;
    }
    ScrollList list { nowPlaying_.trackListOffset, browse_.library.TrackListLimit, listRebound_ };
    FlingStep(list, fling_, false, frameHeight);
    nowPlaying_.trackListOffset = list.offset;
    listRebound_ = list.rebound;
}

// ---- Press -----------------------------------------------------------------

void TouchInput::OnPress(int32_t x, int32_t y)
{
    // While the dialog shows, a press reaches neither the buttons nor the lists beneath it and
    // starts no drag.
    if (browse_.quitDialog == QuitDialogShown) {
        browse_.pressed.ok = BrowseButton(layout_.dialogLeftX).Holds(x, y);
        browse_.pressed.cancel = !browse_.pressed.ok && BrowseButton(layout_.dialogRightX).Holds(x, y);
        return;
    }
    if (OnBrowseScreen())
        PressBrowse(x, y);
    else
        PressNowPlaying(x, y);
}

void TouchInput::PressBrowse(int32_t x, int32_t y)
{
    if (y >= layout_.buttonRowY) {
        PressedButtons& pressed = browse_.pressed;
        // The first match wins, so at most one flag is set even where rectangles overlap. The
        // middle button answers only when playingOnce is set.
        pressed.left = BrowseButton(layout_.leftButtonX).Holds(x, y);
        pressed.right = !pressed.left && BrowseButton(layout_.rightButtonX).Holds(x, y);
        pressed.middle
            = !pressed.left && !pressed.right && browse_.playingOnce && BrowseButton(layout_.middleButtonX).Holds(x, y);
        return;
    }
    // Only a press between the status bar and the button bar starts a drag; it also halts a list
    // that is still gliding.
    if (Rect { 0, StatusBarHeight, metrics_.LogicalWidth, metrics_.LogicalHeight - ButtonBarHeight }.Holds(x, y)) {
        StartDrag(drag_, x, y, Now());
        fling_ = {};
    }
    if (!drag_.active) // rows under the bars are not pressed
        return;
    const int32_t offset = browse_.library.ScrollOffset;
    if (browse_.state == ScreenState::Folders) {
        // The right 40 units do not highlight the row, as a tap there is passed to BrowseInto
        // differently: at a width of 240, x 199 highlights and x 200 does not.
        if (x < metrics_.LogicalWidth - 40)
            browse_.folderHighlight = FolderHighlightAt(y, offset);
    } else {
        browse_.albumHighlight = AlbumHighlightAt(y, offset);
    }
}

RowHighlight TouchInput::AlbumHighlightAt(int32_t y, int32_t offset) const
{
    return AlbumRowHighlight(metrics_, browse_.library.AlbumCount(), y, offset);
}

RowHighlight TouchInput::FolderHighlightAt(int32_t y, int32_t offset) const
{
    return FolderRowHighlight(
        metrics_, browse_.library.FolderCount(), y, offset, skin_.subfolderArrow.Width() / metrics_.PixelScale);
}

void TouchInput::PressNowPlaying(int32_t x, int32_t y)
{
    ControlsPressed& pressed = nowPlaying_.pressed;
    if (y < HeaderHeight) {
        pressed.back = BackButton().Holds(x, y);
        pressed.flip = FlipButton().Holds(x, y);
        return;
    }
    // Tested before the control bar: a y below the knob's line is below controlBarY too, and the
    // other order would never reach the knob.
    if (y > layout_.volumeKnobY) {
        const int32_t kw = skin_.Logical(skin_.volumeKnob.Width());
        const int32_t kh = skin_.Logical(skin_.volumeKnob.Height());
        const int32_t knob = nowPlaying_.KnobX();
        // The area reaches one knob width to each side and is two knob heights tall: a knob 10
        // wide at x 100 answers from 90 to 120.
        pressed.knob = Rect { knob - kw, layout_.volumeKnobY, knob + 2 * kw, layout_.volumeKnobY + 2 * kh }.Holds(x, y);
        return;
    }
    if (y > layout_.controlBarY) {
        // The button is measured by the picture on show, which changes with pausedByUser; the
        // release picks it the same way.
        const Surface& play = nowPlaying_.view.pausedByUser ? skin_.play : skin_.pause;
        pressed.play = ControlButton(play, layout_.playXPx).Holds(x, y);
        pressed.forward = !pressed.play && ControlButton(skin_.forward, layout_.forwardXPx).Holds(x, y);
        pressed.backward
            = !pressed.play && !pressed.forward && ControlButton(skin_.backward, layout_.backwardXPx).Holds(x, y);
        return;
    }
    if (nowPlaying_.overlayWanted && !nowPlaying_.listFace) {
        pressed.repeat = RepeatSwitch().Holds(x, y);
        pressed.shuffle = !pressed.repeat && ShuffleSwitch().Holds(x, y);
        // Returning before StartDrag matters: with a drag active, a release beside the switch
        // could count as a tap and hide the overlay.
        if (pressed.repeat || pressed.shuffle)
            return;
        if (player_ != nullptr && nowPlaying_.SeekBarHolds(x, y)) {
            // Only the preview moves for now; the player keeps its place until the release calls
            // SeekTo.
            pressed.seek = true;
            nowPlaying_.ShowSeekPreview(nowPlaying_.SeekPositionMs(x, player_->GetDuration()));
            return;
        }
    }
    if (Rect { 0, HeaderHeight, metrics_.LogicalWidth, metrics_.LogicalHeight - ButtonBarHeight }.Holds(x, y)) {
        StartDrag(drag_, x, y, Now());
        fling_ = {};
    }
    if (nowPlaying_.listFace) {
        const int32_t row = nowPlaying_.TrackRowAt(y);
        if (row >= 0)
            nowPlaying_.SetRowHighlight(row);
    }
}

// ---- Move ------------------------------------------------------------------

void TouchInput::OnMove(int32_t x, int32_t y)
{
    if (!OnBrowseScreen() && nowPlaying_.pressed.seek) { // the times follow the finger along the bar
        if (player_ != nullptr)
            nowPlaying_.ShowSeekPreview(nowPlaying_.SeekPositionMs(x, player_->GetDuration()));
        return;
    }
    if (!OnBrowseScreen() && nowPlaying_.pressed.knob) {
        const int32_t width = skin_.Logical(skin_.volumeFull.Width());
        if (y > layout_.volumeKnobY && width > 0) { // a bar without art has no knob to drag
            // Multiplied before dividing, since x / width alone would be 0 in whole numbers short
            // of the right end. With a bar at 20, 100 wide, x 70 gives 50 * MaxVolume / 100, half
            // volume; beyond the ends the clamp gives 0 or MaxVolume.
            const int32_t volume = std::clamp(x - layout_.volumeBarX, 0, width) * MaxVolume / width;
            nowPlaying_.view.volume = static_cast<uint32_t>(volume);
            if (player_ != nullptr)
                player_->SetVolume(volume);
        }
        return;
    }
    if (drag_.active) {
        const int32_t dy = TrackDrag(drag_, x, y, Now());
        if (OnBrowseScreen())
            ScrollBrowseList(dy);
        else if (nowPlaying_.listFace)
            ScrollTrackList(dy);
        // The cover face does not scroll, so there the sideways sum of the drag selects the album
        // instead.
        if (!OnBrowseScreen() && !nowPlaying_.listFace) {
            const double sideways = drag_.horizontal.sum.distance;
            if (sideways < -SwipeAlbumDistance)
                navigation_.PreviousAlbum();
            else if (sideways > SwipeAlbumDistance)
                navigation_.NextAlbum();
        }
    }
    FollowHighlights(x, y);
}

void TouchInput::FollowHighlights(int32_t x, int32_t y)
{
    // Measured from the press point. A highlight that has gone out is not lit again when the
    // finger returns, because only one still shown is updated.
    const bool far = std::abs(drag_.pressX - x) > HighlightTravel || std::abs(drag_.pressY - y) > HighlightTravel;
    const int32_t offset = browse_.library.ScrollOffset;
    if (browse_.folderHighlight.shown)
        browse_.folderHighlight = far ? RowHighlight {} : FolderHighlightAt(y, offset);
    if (browse_.albumHighlight.shown)
        browse_.albumHighlight = far ? RowHighlight {} : AlbumHighlightAt(y, offset);
    if (nowPlaying_.rowHighlight.shown)
        nowPlaying_.SetRowHighlight(far ? -1 : nowPlaying_.TrackRowAt(y));
}

// ---- Release ---------------------------------------------------------------

// Letting go of the seek bar seeks once, to the position under the finger.
void TouchInput::SeekTo(int32_t x)
{
    // Ended before the player is checked, so the preview goes away even without a player.
    nowPlaying_.EndSeekPreview();
    if (player_ == nullptr)
        return;
    const int32_t positionMs = nowPlaying_.SeekPositionMs(x, player_->GetDuration());
    // The texts take the position the player reports after the seek, not the one asked for; 83500
    // becomes 83.
    if (player_->SeekTo(positionMs) == 1)
        navigation_.UpdateTimeTexts(player_->GetPosition() / 1000);
}

void TouchInput::SetUpFling()
{
    if (!drag_.active) // only a drag flings
        return;
    const int32_t frameHeight = MotionHeight();
    if (OnBrowseScreen()) {
        MusicLibrary& library = browse_.library;
        ScrollList list { library.ScrollOffset, library.ScrollLimit, browseRebound_ };
        SetUpRelease(list, fling_, drag_, frameHeight);
        library.ScrollOffset = list.offset;
        browseRebound_ = list.rebound;
    } else if (nowPlaying_.listFace) {
        ScrollList list { nowPlaying_.trackListOffset, browse_.library.TrackListLimit, listRebound_ };
        SetUpRelease(list, fling_, drag_, frameHeight);
        nowPlaying_.trackListOffset = list.offset;
        listRebound_ = list.rebound;
    } else {
        // Nothing flings on the cover face; an unfinished swipe must not add to the next one.
        drag_.horizontal.sum = {};
    }
}

void TouchInput::OnRelease(int32_t x, int32_t y)
{
    // Comes first because it needs drag_.active, which is cleared at the end of this method.
    SetUpFling();
    // A tap stays within TapTravel of the press point on both axes and lasts longer than
    // TapShortestMs; a briefer touch selects nothing.
    const bool tap = std::abs(drag_.pressX - x) < TapTravel && std::abs(drag_.pressY - y) < TapTravel
        && Now() - drag_.pressTime > TapShortestMs;
    if (browse_.quitDialog == QuitDialogShown) {
        if (browse_.pressed.ok && BrowseButton(layout_.dialogLeftX).Holds(x, y)) {
            if (hooks_.requestQuit)
                hooks_.requestQuit();
        } else if (browse_.pressed.cancel && BrowseButton(layout_.dialogRightX).Holds(x, y)) {
            browse_.quitDialog = 0;
        }
    } else if (OnBrowseScreen()) {
        ReleaseBrowse(x, y, tap);
    } else {
        ReleaseNowPlaying(x, y, tap);
    }
    drag_.active = false;
    browse_.pressed = {};
    nowPlaying_.pressed = {};
}

void TouchInput::ReleaseBrowse(int32_t x, int32_t y, bool tap)
{
    if (y >= layout_.buttonRowY) {
        // A copy, so that browse_.pressed can be emptied before the screen changes while the tests
        // below still see what was pressed.
        const PressedButtons pressed = browse_.pressed;
        if (pressed.left && BrowseButton(layout_.leftButtonX).Holds(x, y)) {
            browse_.pressed = {};
            if (browse_.state == ScreenState::Album)
                browse_.LeaveAlbum();
            else
                browse_.GoUp();
        } else if (pressed.middle && BrowseButton(layout_.middleButtonX).Holds(x, y)) {
            browse_.pressed = {};
            browse_.albumHighlight.shown = false;
            nowPlaying_.ShowCurrentTrack(); // it may have moved on meanwhile
            browse_.SlideToNowPlaying();
            browse_.state = ScreenState::NowPlaying;
            nowPlaying_.rowHighlight.shown = false;
            listRebound_ = false;
        } else if (pressed.right && BrowseButton(layout_.rightButtonX).Holds(x, y)) {
            browse_.quitDialog = QuitDialogShown;
        }
        return;
    }
    // The active drag shows that the press began in the list area; one that began on a bar and
    // ends over a row opens nothing.
    if (!tap || !drag_.active)
        return;
    const int32_t offset = browse_.library.ScrollOffset;
    if (browse_.state == ScreenState::Folders) {
        const int32_t row = browse_.FolderGeometry().RowAt(y, offset);
        browse_.folderHighlight.shown = false;
        // A negative row means no folder lies there. The second argument is true for the right
        // edge: at a width of 240, x 201 gives true.
        if (row >= 0)
            browse_.BrowseInto(row, x > metrics_.LogicalWidth - 40);
        return;
    }
    const int32_t row = browse_.AlbumGeometry().RowAt(y, offset);
    if (row >= 0)
        navigation_.PlayFromAlbum(row);
}

void TouchInput::ReleaseNowPlaying(int32_t x, int32_t y, bool tap)
{
    const ControlsPressed pressed = nowPlaying_.pressed;
    if (y < HeaderHeight) {
        if (pressed.back && BackButton().Holds(x, y)) {
            nowPlaying_.pressed = {};
            // The fling is shared, so one left from the track list would go on in the browse list
            // at the next frame tick.
            fling_ = {};
            browseRebound_ = false;
            browse_.BackFromNowPlaying();
        } else if (pressed.flip && FlipButton().Holds(x, y)) {
            nowPlaying_.pressed = {};
            nowPlaying_.Flip();
        }
        nowPlaying_.rowHighlight.shown = false;
        return;
    }
    // Seek and knob come before the control bar test: the knob lies below controlBarY as well, and
    // its release would end in that branch without the volume being stored.
    if (pressed.seek) {
        SeekTo(x);
    } else if (pressed.knob) {
        // Stored once on release; the moves before it change only the view and the player.
        Store(u"MusicVolume", nowPlaying_.view.volume);
    } else if (y > layout_.controlBarY) {
        const Surface& play = nowPlaying_.view.pausedByUser ? skin_.play : skin_.pause;
        if (pressed.play && ControlButton(play, layout_.playXPx).Holds(x, y))
            navigation_.TogglePlayPause();
        else if (pressed.forward && ControlButton(skin_.forward, layout_.forwardXPx).Holds(x, y))
            navigation_.Next();
        else if (pressed.backward && ControlButton(skin_.backward, layout_.backwardXPx).Holds(x, y))
            navigation_.PreviousTrack();
    } else if (pressed.repeat && RepeatSwitch().Holds(x, y)) {
        navigation_.SetRepeat(!nowPlaying_.view.repeatAlbum);
        // The value is read from the view after SetRepeat, so the setting follows what the view
        // then holds.
        Store(u"RepeatAlbum", nowPlaying_.view.repeatAlbum ? 1 : 0);
    } else if (pressed.shuffle && ShuffleSwitch().Holds(x, y)) {
        navigation_.SetShuffle(!nowPlaying_.view.playShuffle);
        Store(u"PlayShuffle", nowPlaying_.view.playShuffle ? 1 : 0);
    } else if (tap && drag_.active) {
        if (nowPlaying_.listFace) {
            // A row whose highlight went out during the move is not played, even if the finger
            // came back to it.
            const int32_t row = nowPlaying_.rowHighlight.shown ? nowPlaying_.TrackRowAt(y) : -1;
            if (row >= 0) {
                nowPlaying_.SetRowHighlight(row);
                navigation_.PlayTrackListEntry(row);
            }
        } else {
            // A tap on the cover shows or hides the overlay, and with it the repeat, shuffle and
            // seek areas that PressNowPlaying accepts.
            nowPlaying_.overlayWanted = !nowPlaying_.overlayWanted;
        }
    }
    nowPlaying_.rowHighlight.shown = false;
}

} // namespace tolvo
