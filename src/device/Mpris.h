#pragma once
// The player's remote control on the user's session bus: the standard media
// player interfaces (org.mpris.MediaPlayer2 and its .Player) under the name
// org.mpris.MediaPlayer2.tolvo, at /org/mpris/MediaPlayer2, so that desktop
// media keys, the shells, a phone's lock screen and playerctl see and drive
// the player.
//
// The service knows nothing of the player: it asks an MprisHost for the
// state and hands it the commands. Threads: the service is made, refreshed
// and destroyed on the main thread, and the host's commands run there too.
// Its own BusLoop thread serves the bus: the property reads come from the
// last state the main thread gave it (Position from the host, which answers
// it on that thread); method calls and property writes are queued, the
// host's `wake` posts the main thread a message, and RunCommands runs them
// and only then replies, so a client that called Play sees the new state
// once its call returns.

#include "device/Dbus.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tolvo {

inline constexpr char MprisBusName[] = "org.mpris.MediaPlayer2.tolvo";
inline constexpr char MprisObjectPath[] = "/org/mpris/MediaPlayer2";
inline constexpr char MprisRootInterface[] = "org.mpris.MediaPlayer2";
inline constexpr char MprisPlayerInterface[] = "org.mpris.MediaPlayer2.Player";
// Track ids are this prefix and the track's number (never 0).
inline constexpr char MprisTrackPathPrefix[] = "/org/tolvo/track/";

enum class MprisStatus { Stopped, Playing, Paused };

// The current track; number 0 is none (the metadata is then empty). Texts
// are UTF-8; empty ones are left out of the metadata.
struct MprisTrack {
    uint64_t number = 0;
    int64_t lengthUs = 0;
    std::string title;
    std::string artist;
    std::string album;
    std::string url; // file:// URL of the file
    std::string artUrl; // file:// URL of the cover shown, or empty
    bool operator==(const MprisTrack&) const = default;
};

struct MprisState {
    MprisStatus status = MprisStatus::Stopped;
    MprisTrack track;
    double volume = 0; // 0..1
    bool shuffle = false;
    bool repeat = false; // the current album again and again: LoopStatus "Playlist"
    bool canGoNext = false;
    bool canGoPrevious = false;
    bool canPlay = false;
    bool canPause = false;
    bool canSeek = false;
    bool operator==(const MprisState&) const = default;
};

// What the service asks of the program. Every method but PositionUs runs on
// the main thread, from RunCommands or Refresh.
class MprisHost {
public:
    virtual ~MprisHost() = default;
    virtual MprisState State() = 0;
    // The position in the current track now. Called on the bus thread.
    virtual int64_t PositionUs() = 0;

    virtual void PlayPause() = 0;
    virtual void Play() = 0;
    virtual void Pause() = 0;
    virtual void Stop() = 0;
    virtual void Next() = 0;
    virtual void Previous() = 0;
    // Within the current track; false when the player refused.
    virtual bool SeekTo(int64_t positionUs) = 0;
    virtual void SetVolume(double volume) = 0; // 0..1
    virtual void SetShuffle(bool on) = 0;
    virtual void SetRepeat(bool on) = 0;
    virtual void Raise() = 0;
    virtual void Quit() = 0;
};

class MprisService {
public:
    // Main thread. Connects to the session bus at `address` (empty: the
    // user's own session bus; "none": switched off, said nowhere), takes the bus name (or, when
    // another player of ours holds it, the name with ".instance<pid>") and
    // starts serving. `wake` is called on the bus thread whenever commands
    // wait for RunCommands. Null, logged once, without a session bus.
    static std::unique_ptr<MprisService> Create(
        const std::string& address, MprisHost& host, std::function<void()> wake);
    MprisService(const MprisService&) = delete;
    MprisService& operator=(const MprisService&) = delete;
    // Main thread: the bus thread ends first; unanswered calls are dropped.
    ~MprisService();

    // Main thread. Runs the queued commands on the host, then refreshes and
    // answers their calls.
    void RunCommands();
    // Main thread. Reads the host's state; the properties that changed are
    // announced with PropertiesChanged.
    void Refresh();
    // Main thread. The position jumped (a seek that did not come through the
    // bus): the Seeked signal with the host's position now.
    void Seeked();

    const std::string& BusName() const { return busName_; }

    enum class CommandKind {
        PlayPause,
        Play,
        Pause,
        Stop,
        Next,
        Previous,
        Seek,
        SetPosition,
        Raise,
        Quit,
        SetVolume,
        SetShuffle,
        SetRepeat,
        SetRate
    };
    struct Command {
        CommandKind kind = CommandKind::Play;
        int64_t value = 0; // Seek offset, SetPosition position (µs); flags as 0/1
        double number = 0; // SetVolume, SetRate
        std::string trackPath; // SetPosition
        BusMessage call; // the method call to answer; null for property writes
    };

    // Bus thread, from the vtables.
    void Queue(Command command);
    MprisState Snapshot();
    MprisHost& Host() { return host_; }

private:
    MprisService(MprisHost& host, std::function<void()> wake);
    bool Start(const std::string& address);
    // Main thread. An error name for the call's answer, or empty.
    std::string Execute(const Command& command, std::vector<int64_t>& seekedTo);
    void Publish(const MprisState& state, std::vector<int64_t> seekedTo, std::vector<BusMessage> calls,
        std::vector<std::string> errors);

    MprisHost& host_;
    std::function<void()> wake_;
    Bus bus_;
    BusLoop loop_;
    std::vector<BusSlot> slots_;
    std::string busName_;

    std::mutex mutex_; // guards what follows
    std::vector<Command> queue_;
    MprisState published_; // what the property reads answer
};

// The metadata's track id of a track number: the prefix and the number, or
// the standard "no track" path for 0.
std::string MprisTrackPath(uint64_t number);
// LoopStatus of the repeat flag, and the flag of a LoopStatus text; false
// for a text that is not a loop status the player has ("Track": the player
// repeats albums, not single tracks).
const char* MprisLoopStatus(bool repeat);
bool MprisRepeatOf(std::string_view loopStatus, bool& repeat);
// A file:// URL of an absolute host path: every byte but the unreserved
// ones and '/' percent-encoded.
std::string FileUrl(std::string_view hostPath);

} // namespace tolvo
