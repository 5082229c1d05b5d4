#pragma once
// The program's side of the media player service on the session bus: the
// main player, the settings and the window as the service's host, the
// start-up step, the messages it serves and its shutdown.
//
// Main thread, except PositionUs, which the service's bus thread calls; the
// main player it reads exists for the whole life of the service (Start
// comes after the players, Shutdown before they go).

#include "device/Mpris.h"
#include "engine/Player.h"
#include "platform/MessageLoop.h"
#include "platform/Registry.h"

#include <functional>
#include <memory>
#include <string>

namespace tolvo {

// The desktop's word for a player state: a track that is starting is already
// Playing (its first sound is on the way), never Paused.
MprisStatus MprisStatusOf(PlayerState state);

// The service's commands wait for the main thread: posted by the bus thread.
inline constexpr uint32_t WM_MPRIS_COMMAND = WM_USER + 30030;

// What the navigation offers; an empty function is a step the program
// cannot take (its Can property is then false).
struct MprisNavigation {
    std::function<void()> togglePlayPause;
    std::function<void()> next;
    std::function<void()> previous;
    // Whether next and previous lead anywhere now (a playlist exists);
    // empty: whenever they are offered.
    std::function<bool()> canNavigate;
    // Whether play starts something now (a track is current or the album
    // shown has music); empty: only while a track is open.
    std::function<bool()> canPlay;
    std::function<void()> quit; // empty: the window is closed
    // The shuffle and repeat switches set from outside; the settings are
    // kept by the link itself.
    std::function<void(bool on)> setShuffle;
    std::function<void(bool on)> setRepeat;
    // Whether the screens show the folder's cover picture (not the music
    // icon); empty: whenever the folder has one.
    std::function<bool()> coverShown;
};

class MprisLink final : public MprisHost {
public:
    // `address` is the session bus's (empty: the user's own; "none": no
    // service); `mainPlayer` gives the main player (null while there is none).
    MprisLink(MessageLoop& loop, Registry& registry, std::string address, std::function<Player*()> mainPlayer);
    MprisLink(const MprisLink&) = delete;
    MprisLink& operator=(const MprisLink&) = delete;
    ~MprisLink() override { Shutdown(); }

    void SetNavigation(MprisNavigation navigation) { navigation_ = std::move(navigation); }
    // Start-up, once the players exist: the service on the bus.
    void Start();
    // Ends the service; before the players go.
    void Shutdown() { service_.reset(); }
    // After the window procedure handled a message: the service's own runs
    // the queued commands, any other may have changed what the service shows.
    void AfterMessage(uint32_t message);
    // The position jumped by a seek that did not come through the bus;
    // AfterMessage finds such jumps by itself too.
    void Seeked();

    MprisService* Service() { return service_.get(); }

    // MprisHost
    MprisState State() override;
    int64_t PositionUs() override;
    void PlayPause() override;
    void Play() override;
    void Pause() override;
    void Stop() override;
    void Next() override;
    void Previous() override;
    bool SeekTo(int64_t positionUs) override;
    void SetVolume(double volume) override;
    void SetShuffle(bool on) override;
    void SetRepeat(bool on) override;
    void Raise() override;
    void Quit() override;

private:
    MprisTrack DescribeTrack(Player& player, const std::u16string& path, bool coverShown);
    // True when the position moved otherwise than the clock since the last
    // look (a seek of the screens, a track started again); takes the new
    // position and time as the next look's base.
    bool PositionJumped();

    MessageLoop& loop_;
    Registry& registry_;
    std::string address_;
    std::function<Player*()> mainPlayer_;
    MprisNavigation navigation_;
    std::unique_ptr<MprisService> service_;
    // The track last described, by what it was made from.
    std::u16string trackPath_;
    bool trackCoverShown_ = false;
    MprisTrack track_;
    uint64_t trackNumber_ = 0;
    // The position at the last look, on the loop's clock.
    int64_t lastPositionMs_ = 0;
    int64_t lastLookMs_ = 0;
    std::u16string lastPath_;
};

} // namespace tolvo
