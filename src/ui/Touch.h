#pragma once
// The finger on every screen: press, move and release at logical points,
// and one step of list momentum per frame.
//
// Browse screens: the list drags and flings between the status bar and the
// button bar; a tap (under 10 units of travel, more than 60 ms) opens a
// folder, browses into it (on the arrow column) or plays a file; the three
// buttons and the quit dialog act when pressed and released on them.
// Now-playing: the corner buttons go back and flip the card; the controls
// pause, skip and go back; the volume knob drags; on the cover face a tap
// shows or hides the overlay (with its repeat and shuffle switches and its
// progress bar, which seeks where it is let go, the times following the
// finger while it is held) and a
// sideways swipe changes the album every 90 units; on the list face the
// tracks drag and fling and a tap plays one.
//
// Buttons are rectangles tested with the left and top edges inside and the
// right and bottom ones outside. Main thread only.

#include "engine/Player.h"
#include "ui/BrowseScreens.h"
#include "ui/Kinetic.h"
#include "ui/Navigation.h"
#include "ui/NowPlaying.h"

#include <cstdint>
#include <functional>
#include <string_view>

namespace tolvo {

struct TouchHooks {
    std::function<int64_t()> now; // milliseconds
    std::function<void()> requestQuit;
    std::function<void(std::u16string_view name, uint32_t value)> storeSetting;
};

inline constexpr int32_t TapTravel = 10; // units: a tap moves less in x and in y
inline constexpr int64_t TapShortestMs = 60; // a tap lasts longer
inline constexpr int32_t HighlightTravel = 9;
inline constexpr int32_t SwipeAlbumDistance = 90;
inline constexpr int32_t KeyScrollStep = 34;
inline constexpr int32_t DesignHeight = 320; // logical units of the portrait design

class TouchInput {
public:
    struct Context {
        BrowseScreens& browse;
        NowPlayingScreen& nowPlaying;
        Navigation& navigation;
        const DisplayMetrics& metrics;
        const Layout& layout;
        const Skin& skin;
        Player* player = nullptr;
        TouchHooks hooks;
    };

    explicit TouchInput(Context context);

    void OnPress(int32_t x, int32_t y);
    void OnMove(int32_t x, int32_t y);
    void OnRelease(int32_t x, int32_t y);
    void OnFrameTick();

    // The list scroll steps (keys use them with +-34).
    void ScrollBrowseList(int32_t delta);
    void ScrollTrackList(int32_t delta);
    // The mouse wheel: the current list moves by delta, as far as its ends.
    void Wheel(int32_t delta);
    // Ends a drag (quit, a key scroll's release).
    void ClearDrag() { drag_.active = false; }
    // Stops list motion: the fling and the swipe sums.
    void StopMotion();

    const Drag& CurrentDrag() const { return drag_; }
    const Fling& CurrentFling() const { return fling_; }
    bool BrowseRebound() const { return browseRebound_; }
    bool ListRebound() const { return listRebound_; }
    void ClearListRebound() { listRebound_ = false; }

private:
    struct Rect {
        int32_t left, top, right, bottom;
        bool Holds(int32_t x, int32_t y) const { return x >= left && x < right && y >= top && y < bottom; }
    };
    Rect BrowseButton(int32_t x) const;
    Rect BackButton() const; // the now-playing header's corners
    Rect FlipButton() const;
    Rect ControlButton(const Surface& image, int32_t xPx) const;
    Rect RepeatSwitch() const;
    Rect ShuffleSwitch() const;
    int32_t MotionHeight() const;
    bool OnBrowseScreen() const { return browse_.state != ScreenState::NowPlaying; }

    void PressBrowse(int32_t x, int32_t y);
    void PressNowPlaying(int32_t x, int32_t y);
    void ReleaseBrowse(int32_t x, int32_t y, bool tap);
    void ReleaseNowPlaying(int32_t x, int32_t y, bool tap);
    void FollowHighlights(int32_t x, int32_t y);
    RowHighlight AlbumHighlightAt(int32_t y, int32_t offset) const;
    RowHighlight FolderHighlightAt(int32_t y, int32_t offset) const;
    void SetUpFling();
    void SeekTo(int32_t x);
    void Store(std::u16string_view name, uint32_t value);
    int64_t Now() const { return hooks_.now ? hooks_.now() : 0; }

    BrowseScreens& browse_;
    NowPlayingScreen& nowPlaying_;
    Navigation& navigation_;
    const DisplayMetrics& metrics_;
    const Layout& layout_;
    const Skin& skin_;
    Player* player_;
    TouchHooks hooks_;

    Drag drag_;
    Fling fling_;
    bool browseRebound_ = false;
    bool listRebound_ = false;
};

} // namespace tolvo
