#pragma once
// Which file plays: playback started from the album screen or the list face,
// next and previous track, next and previous folder ("album"), shuffle,
// repeat, the end of a track, pause and resume, and the once-a-second
// position check with its time texts.
//
// The play cursor is the playlist index, into the Playlist (a copy of the
// album list taken when a track is picked); the track index is the current
// track's index in the TrackList (the files of its folder), -1 when it is not
// listed there. The moves count steps and keep the two in step; every move
// stops at the ends
// of the Playlist, so lists that disagree (files changed since the scan, a
// folder whose files interleave with a subfolder's) never move the cursor
// out of range. Every entry point but play does nothing while the Playlist
// is empty (play then starts the album shown).
//
// Shuffle plays every entry once a round (ui/ShuffleOrder): over the whole
// Playlist, or with repeat over the current folder; Previous walks back
// through what played. Switching shuffle on or off keeps the current track.
//
// A file that cannot be opened, or whose decoding fails before anything of
// it was heard, is said out loud (a notice on the now-playing screen for
// NoticeMs, one log line naming the file and the reason) and skipped at once,
// in the direction the user was going; after a whole Playlist of such files
// the walk stops. A track that plays and then stands still is left to the
// stall rule (the position unchanged for three ticks of the position timer).
// A station row (ui/Station) plays its stream: the station's name and the
// stream title on the lines, the elapsed time running, no seeking; pause
// stops it and play connects again. A station that cannot be reached is
// passed like a damaged file; one that breaks off after it was heard stays.
//
// Without a sound device (the output cannot be opened, or went away) the
// track stays current and paused, with a notice and a line on stderr:
// walking the album would only fail the same way.
//
// Main thread only.

#include "engine/Player.h"
#include "ui/BrowseScreens.h"
#include "ui/MusicLibrary.h"
#include "ui/NowPlaying.h"
#include "ui/ShuffleOrder.h"

#include <cstdint>
#include <functional>
#include <string>

namespace tolvo {

struct NavigationHooks {
    std::function<void(bool run)> positionTimer; // PositionTimer, 1000 ms
    std::function<void(bool run)> noticeTimer; // ends the notice after NoticeMs
    std::function<void(const std::u16string& text)> problem; // one line on stderr
    std::function<void()> stopMotion; // list fling and swipe sums to 0
    std::function<void(std::u16string_view folder)> lastFolder; // store LastFolder
};

inline constexpr uint32_t PositionPeriodMs = 1000;
// How long a notice stays on the now-playing screen.
inline constexpr uint32_t NoticeMs = 2000;
// Posted to the main window when the current file cannot play: the
// navigation moves past it once the message loop comes round, so a run of
// such files is walked without recursion. wParam 1 backward, 0 forward;
// lParam the PlayFile count it was posted at (a skip posted before another
// track was picked is dropped).
inline constexpr uint32_t WM_NAVIGATION_SKIP = WM_USER + 30040;

struct NavigationSkipMessage {
    static constexpr uint32_t Id = WM_NAVIGATION_SKIP;
    bool backward = false;
    intptr_t generation = 0;

    bool operator==(const NavigationSkipMessage&) const = default;
    constexpr MessageWords Pack() const { return { backward ? 1u : 0u, generation }; }
    static constexpr NavigationSkipMessage Unpack(uintptr_t wParam, intptr_t lParam) { return { wParam != 0, lParam }; }
};

inline constexpr std::u16string_view DamagedFileNotice = u"Cannot play: damaged file";
inline constexpr std::u16string_view MissingFileNotice = u"Cannot play: file not found";
inline constexpr std::u16string_view NoSoundDeviceNotice = u"Cannot play: no sound device";
inline constexpr std::u16string_view NoStationNotice = u"Cannot play: no station in the playlist";
inline constexpr std::u16string_view StationLostNotice = u"Cannot play: the station cannot be reached";
// Position checks with an unchanged position before the next track.
inline constexpr uint8_t StallTicks = 2;
// Within this many seconds "previous" goes to the previous track instead of
// restarting the one that plays.
inline constexpr int32_t RestartAfterSeconds = 2;

class Navigation {
public:
    struct Context {
        BrowseScreens& browse;
        NowPlayingScreen& nowPlaying;
        Player* player = nullptr; // the main player
        Player* tagReader = nullptr; // reads the list face's titles and durations
        WindowHandle window = NoWindow;
        NavigationHooks hooks;
        bool debug = false;
    };

    explicit Navigation(Context context);

    // The album screen's tap on AlbumList entry r: the Playlist becomes the
    // album, the entry plays and the now-playing screen slides in.
    void PlayFromAlbum(int32_t r);
    // The start of a run that resumes: AlbumList entry r opens paused at
    // `positionMs` on the now-playing screen, without the slide.
    void ResumeFromAlbum(int32_t r, int32_t positionMs);
    // The list face's tap on TrackList entry r.
    void PlayTrackListEntry(int32_t r);
    void Next(); // shuffle when it is on, else the next track
    // The shuffle and repeat switches (the screen's, the desktop's): the
    // track that plays goes on.
    void SetShuffle(bool on);
    void SetRepeat(bool on);
    void NextTrack();
    void PreviousTrack();
    void NextAlbum();
    void PreviousAlbum();
    void ShuffleJump();
    // Pauses what plays; otherwise resumes or starts it. With nothing picked
    // yet the album shown plays from its first track; a current track that
    // is not open (it could not be opened) is tried again.
    void TogglePlayPause();
    // Whether play starts something: a track is current, or the album shown
    // has music.
    bool CanPlay() const;
    // The player's state notification: a clean end moves on.
    void OnPlayerState(const PlayerStateMessage& change);
    // WM_PLAYER_STREAMTITLE: a station's lines show its name and title;
    // true when they changed.
    bool OnStreamTitle();
    // WM_NAVIGATION_SKIP: past the file that could not play.
    void SkipUnplayable(const NavigationSkipMessage& skip);
    // The notice's time is up.
    void HideNotice();
    // A tick of the position timer.
    void CheckPosition();
    void UpdateTimeTexts(int32_t seconds);

    // Opens and starts (or, paused, only opens) the file and renders its
    // texts. False when it cannot be opened (the skip is then on its way).
    bool PlayFile(const std::u16string& path, bool startPaused);

    int32_t PlaylistIndex() const { return playlistIndex_; }
    int32_t TrackIndex() const { return trackIndex_; }
    const std::u16string& Current() const;
    bool HasPlaylist() const { return !Playlist().empty(); }
    uint8_t StallCount() const { return stall_; }

private:
    const PathList& Playlist() const { return browse_.library.Playlist; }
    int32_t PlaylistSize() const { return static_cast<int32_t>(Playlist().size()); }
    int32_t TrackListSize() const { return static_cast<int32_t>(browse_.library.TrackList.size()); }
    // Moves the cursor by steps, stopping at the ends; the track index follows
    // the steps taken.
    void Move(int32_t steps);
    void PlayCursor();
    void EnterFolder(); // cover, play, and the folder's track list
    void PlayAlbumShown();
    // Playlist entry `target` becomes current and plays: a move inside the
    // folder's TrackList when it is there, else the folder is entered.
    void JumpTo(int32_t target);
    // The shuffle order over the range shuffle draws from now.
    ShuffleOrder& Shuffle();
    // A track picked other than by shuffle counts as played in its round.
    void NoteShufflePick();
    void LoadTrackList(bool atFirst);
    void StopMotion();
    void ShowNotice(std::u16string_view text);
    // The current file cannot play: said, and skipped.
    void Unplayable(const std::u16string& path, std::u16string_view notice, const std::u16string& reason);
    void NoSoundDevice();
    // Opens the file, or the stream a station file names (false, with the
    // notice and reason, when it cannot).
    bool OpenCurrent(const std::u16string& path, std::u16string_view& notice, std::u16string& reason);
    // True when the lines changed.
    bool RenderStationLines();
    // The move back of PreviousTrack (shuffle's history, or the entry
    // before); false when there is nothing before.
    bool StepBack();

    BrowseScreens& browse_;
    NowPlayingScreen& nowPlaying_;
    Player* player_;
    Player* tagReader_;
    WindowHandle window_;
    NavigationHooks hooks_;
    bool debug_;

    int32_t playlistIndex_ = 0; // the current track in the Playlist
    int32_t trackIndex_ = -1; // the same track in the TrackList; -1 before one plays
    ShuffleOrder shuffle_;
    int32_t lastPositionMs_ = 0;
    bool movingBack_ = false; // the last move went backward
    int32_t unplayable_ = 0; // files in a row that could not play
    bool skipping_ = false; // moving past such a file
    intptr_t generation_ = 0; // PlayFile calls so far
    uint8_t stall_ = 0;
};

} // namespace tolvo
