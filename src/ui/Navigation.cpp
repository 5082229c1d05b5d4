/*
 * Keeps one play cursor over the Playlist and turns taps, buttons, timer ticks and player
 * notifications into moves of it. Each move ends in PlayFile, which resets the playback view,
 * opens the item, starts it unless it is to be paused, and renders its texts. playlistIndex_ and
 * trackIndex_ name the same track in two lists, so a move changes both, and entering another
 * folder reloads the TrackList and looks the index up again. A file that fails goes through
 * Unplayable, which posts a message; SkipUnplayable later makes the next move, and generation_
 * tells it whether the message is still current.
 */
#include "ui/Navigation.h"

#include "platform/File.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "ui/Station.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace tolvo {

namespace {

// The notice is a view and owns nothing, so it has to point at text that outlives the call, as the
// notice constants do. The reason is built per failure and therefore owned.
struct OpenFailure {
    std::u16string_view notice;
    std::u16string reason;
};

// Why the player refused a file: it cannot be read, it is empty, or no
// format takes it.
OpenFailure WhyNotOpened(const std::u16string& path)
{
    // Runs after the player has already refused the path, so even a file that opens here and has
    // bytes in it is reported as damaged or unknown.
    File file;
    if (!file.Open(path)) {
        // Read straight after the failed Open, before another call can replace the error code.
        const uint32_t error = GetLastError();
        return { error == ENOENT ? MissingFileNotice : DamagedFileNotice, ErrorText(error) };
    }
    if (file.Size() == 0)
        return { DamagedFileNotice, u"empty file" };
    return { DamagedFileNotice, u"not a format the player knows, or damaged" };
}

// Worded to follow "cannot play" in a log line. Decode and None share the general text after the
// switch, which also catches a value without a case of its own.
std::u16string FailureText(PlaybackFailure failure)
{
    switch (failure) {
    case PlaybackFailure::Read:
        return u"the file could not be read";
    case PlaybackFailure::Start:
        return u"the decoder could not be set up";
    case PlaybackFailure::FormatChange:
        return u"the file changes its sample rate or channels";
    case PlaybackFailure::OutputOpen:
        return u"no sound device";
    case PlaybackFailure::OutputLost:
        return u"the sound device went away";
    case PlaybackFailure::Decode:
    case PlaybackFailure::None:
        break;
    }
    return u"damaged data that cannot be decoded";
}

} // namespace

Navigation::Navigation(Context context)
    : browse_(context.browse)
    , nowPlaying_(context.nowPlaying)
    , player_(context.player)
    , tagReader_(context.tagReader)
    , window_(context.window)
    , hooks_(std::move(context.hooks))
    , debug_(context.debug)
{
}

const std::u16string& Navigation::Current() const
{
    // Gives the empty case something to refer to, since the method returns a reference. Otherwise
    // the reference points into the Playlist and dies when the Playlist is replaced.
    static const std::u16string none;
    return HasPlaylist() ? Playlist()[static_cast<size_t>(std::clamp(playlistIndex_, 0, PlaylistSize() - 1))] : none;
}

void Navigation::StopMotion()
{
    if (hooks_.stopMotion)
        hooks_.stopMotion();
}

void Navigation::Move(int32_t steps)
{
    // The track index follows the steps really taken, not those asked for. With 10 entries and the
    // cursor at 8, Move(5) stops at 9, so trackIndex_ grows by 1. An empty Playlist gives target
    // 0.
    const int32_t target = std::clamp(playlistIndex_ + steps, 0, std::max(0, PlaylistSize() - 1));
    trackIndex_ += target - playlistIndex_;
    playlistIndex_ = target;
}

bool Navigation::PlayFile(const std::u16string& path, bool startPaused)
{
    if (debug_)
        Log(u"Play:%s %d", path, startPaused ? 1 : 0);
    if (!skipping_)
        unplayable_ = 0; // the user's own pick: a new walk past files that cannot play
    ++generation_;
    if (hooks_.positionTimer)
        hooks_.positionTimer(false);
    PlaybackView& view = nowPlaying_.view;
    // Set before the open, because the rendering below, the position check and the failure
    // handling all branch on it.
    view.live = IsStationFile(path);
    bool opened = true;
    std::u16string_view notice;
    std::u16string reason;
    if (player_ != nullptr) {
        player_->SetWindow(NoWindow); // the old item's end reaches nobody
        player_->Stop();
        opened = OpenCurrent(path, notice, reason);
        // Set before the start: an output that fails at once is heard of.
        player_->SetWindow(window_);
    }
    browse_.playingOnce = true;
    view.durationSeconds = player_ != nullptr ? player_->GetDuration() / 1000 : 0;
    view.positionSeconds = 0;
    // Zero also means "nothing heard yet" to OnPlayerState, which then skips a failing item at
    // once, so it must be cleared for every new item.
    lastPositionMs_ = 0;
    stall_ = 0;
    view.pausedByUser = startPaused;
    if (!startPaused && opened) {
        if (player_ != nullptr)
            player_->Play();
        if (hooks_.positionTimer)
            hooks_.positionTimer(true);
    }

    TrackInfo info;
    if (debug_)
        Log(u"GetMInfo: %s", path);
    if (player_ != nullptr && view.live) {
        RenderStationLines();
    } else if (player_ != nullptr) {
        player_->GetTrackInfo(info);
        // The search is bounded by TrackTextLength, so a field filled to its end without a
        // terminator is taken whole and not read past.
        const auto text = [](const char16_t* field) {
            return std::u16string(field, std::find(field, field + TrackTextLength, u'\0'));
        };
        std::u16string title = text(info.title);
        if (title.empty())
            title = DerivedTitle(path);
        nowPlaying_.RenderInfoLines(text(info.artist), title, text(info.album));
    } else {
        nowPlaying_.RenderInfoLines({}, {}, {});
    }
    nowPlaying_.RenderTimes(0, -view.durationSeconds);
    nowPlaying_.RenderPosition(trackIndex_, TrackListSize());
    // Comes last so that the notice follows the rendering of the refused file's lines and the skip
    // message carries this call's generation_.
    if (!opened)
        Unplayable(path, notice, reason);
    return opened;
}

// Needs a player: PlayFile calls it only after checking player_. notice and reason are meaningful
// only when it returns false.
bool Navigation::OpenCurrent(const std::u16string& path, std::u16string_view& notice, std::u16string& reason)
{
    if (!IsStationFile(path)) {
        if (player_->Open(path.c_str()) == 1)
            return true;
        const OpenFailure failure = WhyNotOpened(path);
        notice = failure.notice;
        reason = failure.reason;
        return false;
    }
    notice = NoStationNotice;
    std::u16string url;
    if (!StationStream(path, url, reason))
        return false;
    if (player_->OpenUrl(url.c_str()) == 1)
        return true;
    reason = u"the stream address is refused: " + url;
    return false;
}

// The station's name (from its server, once connected) over the stream
// title; before a title comes, the playlist's own name.
bool Navigation::RenderStationLines()
{
    std::u16string name;
    std::u16string title;
    player_->GetStationInfo(&name, nullptr, nullptr);
    player_->GetStreamTitle(title);
    if (title.empty())
        title = DerivedTitle(Current());
    // The third line is compared too: a file played before may have left its album there, and the
    // station's lines must then be drawn even if the first two match.
    if (name == nowPlaying_.InfoLine(0) && title == nowPlaying_.InfoLine(1) && nowPlaying_.InfoLine(2).empty())
        return false;
    nowPlaying_.RenderInfoLines(name, title, {});
    return true;
}

bool Navigation::OnStreamTitle()
{
    return player_ != nullptr && nowPlaying_.view.live && player_->GetKind() == SourceKind::Stream
        && RenderStationLines();
}

void Navigation::ShowNotice(std::u16string_view text)
{
    nowPlaying_.ShowNotice(text);
    if (hooks_.noticeTimer)
        hooks_.noticeTimer(true); // restarted: the newest notice stays its whole time
}

void Navigation::HideNotice()
{
    nowPlaying_.ShowNotice({});
    if (hooks_.noticeTimer)
        hooks_.noticeTimer(false);
}

void Navigation::Unplayable(const std::u16string& path, std::u16string_view notice, const std::u16string& reason)
{
    Log(u"cannot play (%s): %s", reason, path); // the reason first: a long path may be cut
    ShowNotice(notice);
    // Counts failures in a row; PlayFile clears the count unless SkipUnplayable called it. With
    // three bad entries the first two failures post a skip and the third returns here. An empty
    // Playlist stops at the first.
    if (++unplayable_ >= std::max(PlaylistSize(), 1))
        return; // a whole Playlist that cannot play: the walk stops here
    // Being posted, the skip runs after the present caller has finished, so PlayFromAlbum or
    // EnterFolder can still load the TrackList for the refused file before the cursor moves on.
    PostMessage(window_, NavigationSkipMessage { movingBack_, generation_ });
}

void Navigation::SkipUnplayable(const NavigationSkipMessage& skip)
{
    if (!HasPlaylist() || skip.generation != generation_)
        return; // another track was picked meanwhile
    // Tells PlayFile to keep the failure count during this move; without it the count would
    // restart at each file and the walk would never end.
    skipping_ = true;
    // Going backward with nothing before the cursor, the walk turns round: Next clears
    // movingBack_, so later skips go forward as well.
    if (!skip.backward || !StepBack())
        Next();
    skipping_ = false;
}

// Reached only for a failure reported by player_, so the pointer is used unchecked. No skip is
// posted, which leaves the cursor on this track.
void Navigation::NoSoundDevice()
{
    if (hooks_.positionTimer)
        hooks_.positionTimer(false);
    nowPlaying_.view.pausedByUser = true; // play tries again
    ShowNotice(NoSoundDeviceNotice);
    const std::u16string path = player_->GetPath();
    std::string host;
    const std::u16string line
        = u"no sound device: " + (DeviceToHostPath(path, host) ? HostNameToDevice(host) : path) + u" cannot be played";
    Log(u"%s", line);
    if (hooks_.problem)
        hooks_.problem(line);
}

// Hands on the paused state, so moving to another track while paused opens it paused.
void Navigation::PlayCursor() { PlayFile(Current(), nowPlaying_.view.pausedByUser); }

void Navigation::LoadTrackList(bool atFirst)
{
    trackIndex_ = nowPlaying_.LoadTrackList(Current(), atFirst, tagReader_);
}

// Expects playlistIndex_ to be on the new entry already; trackIndex_ may be stale, as
// LoadTrackList replaces it once playback has started.
void Navigation::EnterFolder()
{
    nowPlaying_.LookUpFolderCover(FolderOf(Current()), debug_);
    PlayCursor();
    LoadTrackList(false);
}

void Navigation::PlayFromAlbum(int32_t r)
{
    movingBack_ = false;
    MusicLibrary& library = browse_.library;
    if (r < 0 || r >= library.AlbumCount())
        return;
    if (hooks_.lastFolder)
        hooks_.lastFolder(Program().AlbumPath);
    library.Playlist = library.AlbumList;
    // The order holds indexes into the Playlist just replaced, so it cannot be kept.
    shuffle_.Clear();
    playlistIndex_ = r;
    StopMotion();
    nowPlaying_.LookUpFolderCover(FolderOf(Current()), debug_);
    // The TrackList still belongs to the former folder; -1 stands until LoadTrackList below finds
    // the entry.
    trackIndex_ = -1;
    PlayFile(Current(), false);
    nowPlaying_.listFace = false;
    nowPlaying_.overlayWanted = false;
    nowPlaying_.overlayAlpha = 0;
    nowPlaying_.rowHighlight.shown = false;
    browse_.SlideToNowPlaying(); // the pressed row's highlight moves out with it
    browse_.albumHighlight.shown = false;
    LoadTrackList(false);
    browse_.state = ScreenState::NowPlaying;
}

void Navigation::ResumeFromAlbum(int32_t r, int32_t positionMs)
{
    MusicLibrary& library = browse_.library;
    if (r < 0 || r >= library.AlbumCount())
        return;
    library.Playlist = library.AlbumList;
    shuffle_.Clear();
    playlistIndex_ = r;
    nowPlaying_.LookUpFolderCover(FolderOf(Current()), debug_);
    trackIndex_ = -1;
    PlayFile(Current(), true);
    if (player_ && positionMs > 0 && player_->SeekTo(positionMs) == 1) {
        // Read back from the player instead of taking positionMs, so the time texts and the stall
        // comparison start from where the seek really landed.
        lastPositionMs_ = player_->GetPosition();
        UpdateTimeTexts(lastPositionMs_ / 1000);
    }
    nowPlaying_.listFace = false;
    nowPlaying_.overlayWanted = false;
    nowPlaying_.overlayAlpha = 0;
    LoadTrackList(false);
    browse_.state = ScreenState::NowPlaying;
}

void Navigation::PlayTrackListEntry(int32_t r)
{
    movingBack_ = false;
    if (!HasPlaylist() || r < 0 || r >= TrackListSize())
        return;
    // From track 2 at playlist index 12, a tap on row 5 moves both by 3, to 5 and 15. If the
    // Playlist ends sooner, Move stops early, so the next line sets the track index to the tapped
    // row regardless. NoteShufflePick needs both indexes already moved.
    Move(r - trackIndex_);
    trackIndex_ = r;
    nowPlaying_.currentIndex = r;
    StopMotion();
    NoteShufflePick();
    PlayFile(browse_.library.TrackList[static_cast<size_t>(r)], false);
}

void Navigation::SetShuffle(bool on)
{
    nowPlaying_.view.playShuffle = on;
    shuffle_.Clear(); // a new order from the track that plays
}

// The shuffle order needs no clearing here: Shuffle compares its range at the next use and starts
// a new one when repeat has changed it.
void Navigation::SetRepeat(bool on) { nowPlaying_.view.repeatAlbum = on; }

ShuffleOrder& Navigation::Shuffle()
{
    int32_t first = 0;
    int32_t count = PlaylistSize();
    if (nowPlaying_.view.repeatAlbum && trackIndex_ >= 0 && TrackListSize() > 0) { // the current folder's entries
        // The folder's first entry is found by stepping back from the cursor: index 12 with track
        // 2 gives first 10, and five tracks make the range 10 to 14, cut short at the end of the
        // Playlist.
        first = std::max(playlistIndex_ - trackIndex_, 0);
        count = std::min(TrackListSize(), PlaylistSize() - first);
    }
    if (!shuffle_.Covers(first, count))
        shuffle_.Reset(first, count, playlistIndex_);
    return shuffle_;
}

void Navigation::NoteShufflePick()
{
    if (nowPlaying_.view.playShuffle)
        Shuffle().Played(playlistIndex_);
}

void Navigation::JumpTo(int32_t target)
{
    const PathList& tracks = browse_.library.TrackList;
    // Where the target would stand in the TrackList if both lists run in parallel: cursor 12,
    // track 2 and target 14 give k = 4. The paths are compared because the lists can disagree; on
    // a mismatch the folder is loaded anew. The target must be a valid Playlist index.
    const int32_t k = trackIndex_ + (target - playlistIndex_);
    if (trackIndex_ >= 0 && k >= 0 && k < TrackListSize()
        && tracks[static_cast<size_t>(k)] == Playlist()[static_cast<size_t>(target)]) {
        Move(target - playlistIndex_);
        nowPlaying_.currentIndex = trackIndex_;
        PlayCursor();
        return;
    }
    playlistIndex_ = target;
    EnterFolder();
}

void Navigation::Next()
{
    movingBack_ = false;
    if (nowPlaying_.view.playShuffle)
        ShuffleJump();
    else
        NextTrack();
}

void Navigation::NextTrack()
{
    if (!HasPlaylist())
        return;
    StopMotion();
    const bool repeat = nowPlaying_.view.repeatAlbum;
    if (playlistIndex_ >= PlaylistSize() - 1) {
        if (repeat) {
            // Back by the track index to the folder's first entry: cursor 9 on track 3 goes to 6.
            // The maximum keeps an unlisted track (-1) from moving the cursor forward.
            Move(-std::max(trackIndex_, 0));
            trackIndex_ = 0;
            nowPlaying_.currentIndex = trackIndex_;
            PlayCursor();
        } else {
            playlistIndex_ = 0;
            EnterFolder();
        }
        return;
    }
    Move(1);
    // Still inside the folder, so cover and TrackList stay. Past its last row, for example index 4
    // of four tracks, the code below either goes back or enters the next folder.
    if (trackIndex_ < TrackListSize()) {
        nowPlaying_.currentIndex = trackIndex_;
        PlayCursor();
        return;
    }
    if (repeat) { // back to the first track of the folder just finished
        Move(-std::max(trackIndex_, 0));
        trackIndex_ = 0;
        nowPlaying_.currentIndex = 0;
        PlayCursor();
    } else {
        EnterFolder();
    }
}

void Navigation::PreviousTrack()
{
    if (!HasPlaylist())
        return;
    StopMotion();
    if (player_ != nullptr && player_->GetState() == PlayerState::Playing && !nowPlaying_.view.live) {
        const int32_t seconds = player_->GetPosition() / 1000;
        if (debug_)
            Log(u"Prev %d", seconds);
        // Whole seconds are compared: at 2999 ms the previous track plays, at 3000 ms the current
        // one restarts.
        if (seconds > RestartAfterSeconds) {
            player_->SeekTo(0);
            return;
        }
    }
    StepBack();
}

bool Navigation::StepBack()
{
    if (nowPlaying_.view.playShuffle) { // back through what shuffle played
        const int32_t previous = Shuffle().Previous();
        if (previous < 0)
            return false;
        // Set before playing, since a file that fails to open copies the direction into its skip
        // message during the call.
        movingBack_ = true;
        JumpTo(previous);
        return true;
    }
    if (playlistIndex_ <= 0)
        return false;
    movingBack_ = true;
    Move(-1);
    // The step left the folder through its first row, so the TrackList no longer fits the cursor.
    if (trackIndex_ < 0) {
        EnterFolder();
        return true;
    }
    nowPlaying_.currentIndex = trackIndex_;
    PlayCursor();
    return true;
}

void Navigation::ShuffleJump()
{
    if (!HasPlaylist())
        return;
    StopMotion();
    const int32_t next = Shuffle().Next();
    if (next >= 0)
        JumpTo(next);
}

void Navigation::NextAlbum()
{
    if (!HasPlaylist())
        return;
    movingBack_ = false;
    // Walks to the folder's last track, or to the end of the Playlist, so that without repeat
    // NextTrack then steps over into another folder. Both bounds are needed: at the Playlist's end
    // Move stands still and the loop would not finish.
    while (trackIndex_ < TrackListSize() - 1 && playlistIndex_ < PlaylistSize() - 1)
        Move(1);
    NextTrack();
    NoteShufflePick();
}

void Navigation::PreviousAlbum()
{
    if (!HasPlaylist())
        return;
    movingBack_ = true;
    StopMotion();
    // Example: cursor 8 on track 2 goes to 6, the folder's first. One step back lands on 5, the
    // last track of the folder before; once its four tracks are loaded, three more steps reach 2.
    // In the Playlist's first folder only the first move happens and its first track plays.
    Move(-std::max(trackIndex_, 0));
    trackIndex_ = 0;
    if (playlistIndex_ > 0) {
        Move(-1);
        nowPlaying_.LookUpFolderCover(FolderOf(Current()), debug_);
        LoadTrackList(true);
        Move(-(TrackListSize() - 1));
        trackIndex_ = 0;
    }
    nowPlaying_.currentIndex = trackIndex_;
    NoteShufflePick();
    PlayCursor();
}

// The album shown becomes the Playlist and its first track plays; the
// screen stays where it is (the browse screens offer the way to it).
void Navigation::PlayAlbumShown()
{
    movingBack_ = false;
    MusicLibrary& library = browse_.library;
    if (library.AlbumList.empty())
        return;
    if (hooks_.lastFolder)
        hooks_.lastFolder(Program().AlbumPath);
    library.Playlist = library.AlbumList;
    shuffle_.Clear();
    playlistIndex_ = 0;
    trackIndex_ = -1;
    StopMotion();
    nowPlaying_.LookUpFolderCover(FolderOf(Current()), debug_);
    PlayFile(Current(), false);
    nowPlaying_.listFace = false;
    nowPlaying_.overlayWanted = false;
    nowPlaying_.overlayAlpha = 0;
    LoadTrackList(false);
}

bool Navigation::CanPlay() const { return player_ != nullptr && (HasPlaylist() || !browse_.library.AlbumList.empty()); }

void Navigation::TogglePlayPause()
{
    if (player_ == nullptr)
        return;
    // Nothing is open in the player, either because nothing was picked or because the current item
    // could not be opened, so there is nothing to resume.
    if (player_->GetKind() == SourceKind::None) {
        if (HasPlaylist())
            PlayFile(Current(), false);
        else
            PlayAlbumShown();
        return;
    }
    PlaybackView& view = nowPlaying_.view;
    const PlayerState state = player_->GetState();
    if (state != PlayerState::Stopped && state != PlayerState::Paused) {
        if (hooks_.positionTimer)
            hooks_.positionTimer(false);
        if (view.live) { // a station cannot pause: it stops, and play connects again
            // Detached while stopping, or the Stopped notification would reach OnPlayerState as a
            // clean end and start the next track.
            player_->SetWindow(NoWindow);
            player_->Stop();
            player_->SetWindow(window_);
        } else {
            player_->Pause();
        }
        view.pausedByUser = true;
        if (debug_)
            Log(u"paused");
        return;
    }
    if (hooks_.positionTimer)
        hooks_.positionTimer(true);
    player_->Play();
    view.pausedByUser = false;
    if (debug_)
        Log(u"unpaused");
}

void Navigation::OnPlayerState(const PlayerStateMessage& change)
{
    if (change.state == PlayerState::Playing)
        OnStreamTitle(); // a station's name is known once it answered
    if (change.state != PlayerState::Stopped)
        return;
    if (!change.failed) {
        Next();
        return;
    }
    const PlaybackFailure failure = player_ != nullptr ? player_->LastFailure() : PlaybackFailure::None;
    if (failure == PlaybackFailure::OutputOpen || failure == PlaybackFailure::OutputLost) {
        NoSoundDevice();
        return;
    }
    const bool live = nowPlaying_.view.live;
    const std::u16string path = live || player_ == nullptr ? Current() : player_->GetPath();
    // The position is noted only by timer ticks and a resume's seek, so a track that breaks off
    // before its first tick still counts as unheard.
    if (lastPositionMs_ == 0) { // nothing of it was heard: on at once
        Unplayable(path, live ? StationLostNotice : DamagedFileNotice, FailureText(failure));
        return;
    }
    if (live) { // it broke off and could not be reached again: it stays, stopped
        Log(u"cannot play on (%s): %s", FailureText(failure), path);
        if (hooks_.positionTimer)
            hooks_.positionTimer(false);
        nowPlaying_.view.pausedByUser = true;
        ShowNotice(StationLostNotice);
        return;
    }
    // It played and then failed: said, and the stall rule moves on.
    Log(u"cannot play on (%s): %s", FailureText(failure), path);
    // Unlike the station branch, this one leaves the position timer running; its ticks are what
    // let CheckPosition count the standstill and call Next.
    ShowNotice(DamagedFileNotice);
}

void Navigation::CheckPosition()
{
    if (player_ == nullptr)
        return;
    const int32_t p = player_->GetPosition();
    if (p == lastPositionMs_ && !nowPlaying_.view.live) { // a station buffers as it needs
        // Held at 255 so the 8-bit count cannot wrap to 0 if Next finds nothing to play and
        // PlayFile never resets it.
        if (stall_ < 255)
            ++stall_;
        // With the position stuck, the count reaches 1, 2, then 3, and the third tick moves on.
        if (stall_ > StallTicks)
            Next();
        return;
    }
    lastPositionMs_ = p;
    stall_ = 0;
    UpdateTimeTexts(p / 1000);
}

void Navigation::UpdateTimeTexts(int32_t seconds)
{
    PlaybackView& view = nowPlaying_.view;
    view.positionSeconds = seconds;
    // Up to the end of the track the 0.9 changes nothing: 10 of 200 seconds gives -190.9, cut to
    // -190. Beyond the end it takes one second off: 5 past gives 4.1, shown as 4.
    const double remaining = std::trunc(double(seconds - view.durationSeconds) - 0.9);
    nowPlaying_.RenderTimes(seconds, static_cast<int32_t>(remaining));
}

} // namespace tolvo
