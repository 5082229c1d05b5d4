/*
 * Connects the media player service with the running player: it answers the service's questions
 * from the player, the settings and the navigation functions, and turns its commands into calls on
 * them. Start creates the service, whose callback only posts a message; AfterMessage then runs the
 * waiting commands on the main thread, and after other messages refreshes the service or announces
 * a seek. State keeps the last track description and rebuilds it only when something it was made
 * from has changed. The player is fetched anew for each request and may be null.
 */
#include "app/MprisLink.h"

#include "app/Settings.h"
#include "audio/WaveOutput.h"
#include "platform/ControlSocket.h"
#include "platform/Paths.h"
#include "ui/MusicLibrary.h"
#include "ui/Skin.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace tolvo {

namespace {

// A position further than this from where the clock says it should be has
// jumped (playback itself drifts by a buffer at most).
constexpr int64_t JumpMs = 1000;

std::string Utf8Field(const char16_t* text) { return ToUtf8(std::u16string_view(text)); }

// The file:// URL of a device path; empty when it names no host file.
std::string DeviceFileUrl(std::u16string_view devicePath)
{
    std::string host;
    if (devicePath.empty() || !DeviceToHostPath(devicePath, host))
        return {};
    // The normal form is worked out on the text alone, without touching the disk: "/m/./a/../b"
    // becomes "/m/b".
    return FileUrl(std::filesystem::path(host).lexically_normal().string());
}

// The cover the screens show for a folder: its picture file when there is one.
std::string CoverUrl(std::u16string_view folder)
{
    // The candidates are tried in the order CoverFiles gives them and the first regular file wins.
    // The error argument keeps is_regular_file from throwing, so a path that cannot be examined
    // just counts as no picture.
    for (const std::u16string& cover : CoverFiles(folder, false)) {
        std::string host;
        std::error_code error;
        if (DeviceToHostPath(cover, host) && std::filesystem::is_regular_file(host, error))
            return DeviceFileUrl(cover);
    }
    return {};
}

} // namespace

MprisStatus MprisStatusOf(PlayerState state)
{
    switch (state) {
    case PlayerState::Playing:
    case PlayerState::Starting:
        return MprisStatus::Playing;
    case PlayerState::Paused:
        return MprisStatus::Paused;
    case PlayerState::Stopped:
        break;
    }
    return MprisStatus::Stopped;
}

MprisLink::MprisLink(MessageLoop& loop, Registry& registry, std::string address, std::function<Player*()> mainPlayer)
    : loop_(loop)
    , registry_(registry)
    , address_(std::move(address))
    , mainPlayer_(std::move(mainPlayer))
{
}

void MprisLink::Start()
{
    // The callback captures a copy of the window handle instead of this, so it touches no member
    // of the link from the thread that calls it.
    const WindowHandle window = loop_.Window();
    service_ = MprisService::Create(address_, *this, [window] { PostMessage(window, WM_MPRIS_COMMAND, 0, 0); });
}

void MprisLink::AfterMessage(uint32_t message)
{
    // Level messages leave before PositionJumped is called, so they neither refresh the service
    // nor move the base of the next look.
    if (!service_ || message == WM_PLAYER_LEVELS)
        return;
    if (message == WM_MPRIS_COMMAND) {
        service_->RunCommands(); // its seeks are announced by the service
        // The result is ignored on purpose: the call takes the position after the commands as the
        // new base. Without it the next message would see the same seek as a jump and announce it
        // a second time.
        PositionJumped();
    } else if (PositionJumped()) {
        service_->Seeked();
    } else {
        service_->Refresh();
    }
}

bool MprisLink::PositionJumped()
{
    Player* player = mainPlayer_();
    if (!player)
        return false;
    const int64_t now = loop_.GetClock().NowMs();
    const int64_t position = player->GetPosition();
    const PlayerState state = player->GetState();
    std::u16string path = player->GetPath();
    // A change of track is not a jump, although its position falls back to the start. An empty
    // path never counts as the same track.
    const bool sameTrack = !path.empty() && path == lastPath_;
    // While playing, the position should advance with the clock; in other states it should stand
    // still. With a last look of 10000 ms and 250 ms gone by, 10250 is expected: 10300 is no jump,
    // 42000 is one.
    const int64_t expected = lastPositionMs_ + (state == PlayerState::Playing ? now - lastLookMs_ : 0);
    const bool jumped = sameTrack && state != PlayerState::Stopped && std::llabs(position - expected) > JumpMs;
    // The base moves on at every look with a player, jump or not, so one seek is reported once and
    // small drift does not add up.
    lastPositionMs_ = position;
    lastLookMs_ = now;
    lastPath_ = std::move(path);
    return jumped;
}

void MprisLink::Seeked()
{
    if (service_)
        service_->Seeked();
}

MprisTrack MprisLink::DescribeTrack(Player& player, const std::u16string& path, bool coverShown)
{
    MprisTrack track;
    track.number = trackNumber_;
    // A station returns early, so its length, artist and cover keep their defaults. When no stream
    // title is known, the station's name serves as both title and album.
    if (player.GetKind() == SourceKind::Stream) { // a station: its title over its name, and its address
        std::u16string name;
        std::u16string title;
        player.GetStationInfo(&name, nullptr, nullptr);
        player.GetStreamTitle(title);
        track.title = ToUtf8(!title.empty() ? title : name);
        track.album = ToUtf8(name);
        track.url = ToUtf8(path);
        return track;
    }
    // Milliseconds to microseconds, widened first: 40 minutes are 2,400,000,000, more than a
    // signed 32-bit number holds.
    track.lengthUs = static_cast<int64_t>(player.GetDuration()) * 1000;
    TrackInfo info {};
    player.GetTrackInfo(info);
    // A track without a title tag is shown by a title derived from its path.
    track.title = info.title[0] != u'\0' ? Utf8Field(info.title) : ToUtf8(ShownText(DerivedTitle(path)));
    track.artist = Utf8Field(info.artist);
    track.album = Utf8Field(info.album);
    track.url = DeviceFileUrl(path);
    if (coverShown)
        track.artUrl = CoverUrl(FolderOf(path));
    return track;
}

MprisState MprisLink::State()
{
    MprisState state;
    Player* player = mainPlayer_();
    const Settings& settings = ProgramSettings();
    state.shuffle = settings.PlayShuffle != 0;
    state.repeat = settings.RepeatAlbum != 0;
    const bool canNavigate = !navigation_.canNavigate || navigation_.canNavigate();
    state.canGoNext = navigation_.next && canNavigate;
    state.canGoPrevious = navigation_.previous && canNavigate;
    // Without a player the switches and the next and previous abilities are still reported; the
    // remaining fields keep their defaults.
    if (!player)
        return state;
    state.status = MprisStatusOf(player->GetState());
    state.volume = static_cast<double>(player->GetVolume()) / MaxVolume;
    const std::u16string path = player->GetPath();
    // An open track is enough to allow play; canPlay is asked only when the path is empty.
    const bool playable = !path.empty() || (navigation_.canPlay && navigation_.canPlay());
    state.canPlay = navigation_.togglePlayPause && playable;
    state.canPause = state.canPlay && player->GetKind() != SourceKind::Stream;
    if (path.empty())
        return state;
    // The tags are read once a track; the cover may change on its own.
    const bool coverShown = !navigation_.coverShown || navigation_.coverShown();
    const int64_t lengthUs = int64_t { player->GetDuration() } * 1000;
    // A station's title changes as it plays: it is asked every time.
    const bool live = player->GetKind() == SourceKind::Stream;
    // The length is compared too, so a duration that becomes known or changes after the first
    // description leads to a new one.
    if (live || path != trackPath_ || coverShown != trackCoverShown_ || track_.lengthUs != lengthUs) {
        // The number rises only with a new path, so a changed cover or length describes the same
        // track under the same number. This has to come before trackPath_ is overwritten and
        // before DescribeTrack, which copies the number.
        if (path != trackPath_)
            ++trackNumber_;
        trackPath_ = path;
        trackCoverShown_ = coverShown;
        track_ = DescribeTrack(*player, path, coverShown);
    }
    state.track = track_;
    state.canSeek = player->GetKind() != SourceKind::Stream && track_.lengthUs > 0;
    return state;
}

int64_t MprisLink::PositionUs()
{
    // Reads only the player, none of the cached track members: those are written on the main
    // thread, while this may run on the bus thread.
    Player* player = mainPlayer_();
    return player ? static_cast<int64_t>(player->GetPosition()) * 1000 : 0;
}

void MprisLink::PlayPause()
{
    if (navigation_.togglePlayPause)
        navigation_.togglePlayPause();
}

// The service calls these only when they change the state.
void MprisLink::Play() { PlayPause(); }
void MprisLink::Pause() { PlayPause(); }

// Stops without moving on: the player's end notification reaches nobody.
void MprisLink::Stop()
{
    Player* player = mainPlayer_();
    if (!player)
        return;
    // The window must be taken away before Stop and given back after it; left off, notifications
    // from later tracks would not arrive either.
    player->SetWindow(NoWindow);
    player->Stop();
    player->SetWindow(loop_.Window());
}

void MprisLink::Next()
{
    if (navigation_.next)
        navigation_.next();
}

void MprisLink::Previous()
{
    if (navigation_.previous)
        navigation_.previous();
}

bool MprisLink::SeekTo(int64_t positionUs)
{
    Player* player = mainPlayer_();
    // 90,500,000 microseconds become 90,500 ms. The upper limit is applied before the cast, as a
    // larger value would not fit 32 bits. Only a result of 1 from the player counts as success.
    return player && player->SeekTo(static_cast<int32_t>(std::min<int64_t>(positionUs / 1000, INT32_MAX))) == 1;
}

// As the volume keys: the setting, the player and the registry.
void MprisLink::SetVolume(double volume)
{
    // Values outside the range are limited first, so 1.7 counts as 1.0. Rounding instead of
    // cutting lets a volume reported by State come back as the same setting.
    const auto value = static_cast<uint32_t>(std::lround(std::clamp(volume, 0.0, 1.0) * MaxVolume));
    ProgramSettings().MusicVolume = value;
    if (Player* player = mainPlayer_())
        player->SetVolume(static_cast<int32_t>(value));
    WriteSettingDword(registry_, u"MusicVolume", value);
}

void MprisLink::SetShuffle(bool on)
{
    // The setting is changed first because the replay gain mode below is worked out from the
    // settings, and must see the new shuffle value.
    ProgramSettings().PlayShuffle = on ? 1 : 0;
    if (navigation_.setShuffle)
        navigation_.setShuffle(on);
    if (Player* player = mainPlayer_())
        player->SetReplayGainMode(EffectiveReplayGainMode(ProgramSettings()));
    WriteSettingDword(registry_, u"PlayShuffle", on ? 1 : 0);
}

void MprisLink::SetRepeat(bool on)
{
    ProgramSettings().RepeatAlbum = on ? 1 : 0;
    if (navigation_.setRepeat)
        navigation_.setRepeat(on);
    WriteSettingDword(registry_, u"RepeatAlbum", on ? 1 : 0);
}

void MprisLink::Raise() { PostMessage(loop_.Window(), ShowWindowMessage {}); }

void MprisLink::Quit()
{
    if (navigation_.quit)
        navigation_.quit();
    else
        PostMessage(loop_.Window(), WM_CLOSE, 0, 0);
}

} // namespace tolvo
