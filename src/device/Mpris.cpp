/*
 * Offers the player on the session bus through the MPRIS interfaces, so that media keys and
 * desktop controls can read and steer it. The bus thread answers most property reads from
 * constants or a snapshot and queues writes and method calls; the main thread runs that queue
 * against the host in RunCommands. Publish then works out what changed and posts the signals and
 * method replies back to the bus thread. One mutex guards the snapshot and the queue, and while
 * the loop runs the bus is used only on its own thread.
 */
#include "device/Mpris.h"

#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Types.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <string_view>

namespace tolvo {

namespace {

constexpr char NoTrackPath[] = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
constexpr char NotSupported[] = "org.freedesktop.DBus.Error.NotSupported";
constexpr char InvalidArgs[] = "org.freedesktop.DBus.Error.InvalidArgs";
constexpr char DesktopEntry[] = "tolvo";
// Without this flag sd-bus checks the caller's privileges before it runs a method or a property
// write.
constexpr uint64_t Unprivileged = SD_BUS_VTABLE_UNPRIVILEGED;
// sd-bus refuses to announce a property that lacks this flag, so each name ChangedProperties can
// give must carry it in PlayerTable.
constexpr uint64_t EmitsChange = SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE;
constexpr uint64_t Constant = SD_BUS_VTABLE_PROPERTY_CONST;

using CommandKind = MprisService::CommandKind;

// The userdata is the pointer that Start registers with the tables. sd-bus adds each entry's
// offset to it, so the offsets in both tables must stay 0 for this cast to hold.
MprisService& ServiceOf(void* userdata) { return *static_cast<MprisService*>(userdata); }

// Text that sd-bus accepts: invalid UTF-8 becomes U+FFFD.
std::string Utf8(const std::string& text) { return ToUtf8(FromUtf8(text)); }

const char* StatusText(MprisStatus status)
{
    switch (status) {
    case MprisStatus::Playing:
        return "Playing";
    case MprisStatus::Paused:
        return "Paused";
    case MprisStatus::Stopped:
        // Leaves the switch, so that Stopped and a value outside the enumeration share the return
        // below.
        break;
    }
    return "Stopped";
}

// An empty text adds no entry and returns 0, which the caller takes as success and goes on.
int AppendTextEntry(sd_bus_message* reply, const char* key, const std::string& text)
{
    return text.empty() ? 0 : sd_bus_message_append(reply, "{sv}", key, "s", Utf8(text).c_str());
}

// Builds the a{sv} dictionary entry by entry; the first negative result skips the rest and is
// returned. With track number 0 the container is opened and closed empty, which tells clients that
// there is no track.
int AppendMetadata(sd_bus_message* reply, const MprisTrack& track)
{
    int result = sd_bus_message_open_container(reply, 'a', "{sv}");
    if (result >= 0 && track.number != 0) {
        const std::string path = MprisTrackPath(track.number);
        result = sd_bus_message_append(reply, "{sv}", "mpris:trackid", "o", path.c_str());
        if (result >= 0)
            result = sd_bus_message_append(reply, "{sv}", "mpris:length", "x", track.lengthUs);
        if (result >= 0)
            result = AppendTextEntry(reply, "xesam:title", track.title);
        // The artist entry is an array of strings by type, so the single name is sent as an array
        // with a count of 1.
        if (result >= 0 && !track.artist.empty())
            result = sd_bus_message_append(reply, "{sv}", "xesam:artist", "as", 1, Utf8(track.artist).c_str());
        if (result >= 0)
            result = AppendTextEntry(reply, "xesam:album", track.album);
        if (result >= 0)
            result = AppendTextEntry(reply, "xesam:url", track.url);
        if (result >= 0)
            result = AppendTextEntry(reply, "mpris:artUrl", track.artUrl);
    }
    return result < 0 ? result : sd_bus_message_close_container(reply);
}

int AppendBool(sd_bus_message* reply, bool value) { return sd_bus_message_append(reply, "b", value ? 1 : 0); }

// org.mpris.MediaPlayer2 and org.mpris.MediaPlayer2.Player: every read
// answers from the state last published, Position from the host.
int GetProperty(
    sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    MprisService& service = ServiceOf(userdata);
    // The interface argument is not needed, since no property name occurs in both tables.
    const std::string_view name(property);
    // Position moves all the time and is not part of the snapshot. This calls the host on the bus
    // thread, so PositionUs must cope with being called there as well as on the main thread.
    if (name == "Position")
        return sd_bus_message_append(reply, "x", service.Host().PositionUs());
    if (name == "CanQuit" || name == "CanRaise" || name == "CanControl")
        return AppendBool(reply, true);
    if (name == "HasTrackList")
        return AppendBool(reply, false);
    if (name == "Identity")
        return sd_bus_message_append(reply, "s", ProgramNameUtf8.data());
    if (name == "DesktopEntry")
        return sd_bus_message_append(reply, "s", DesktopEntry);
    // The 0 is the element count: an empty array.
    if (name == "SupportedUriSchemes" || name == "SupportedMimeTypes")
        return sd_bus_message_append(reply, "as", 0);
    // All three read 1.0, whatever a client writes to Rate, so Rate never appears among the
    // changed properties.
    if (name == "Rate" || name == "MinimumRate" || name == "MaximumRate")
        return sd_bus_message_append(reply, "d", 1.0);
    // One copy is taken under the lock, so the answer cannot mix two states. The names handled
    // above return without it.
    const MprisState state = service.Snapshot();
    if (name == "PlaybackStatus")
        return sd_bus_message_append(reply, "s", StatusText(state.status));
    if (name == "LoopStatus")
        return sd_bus_message_append(reply, "s", MprisLoopStatus(state.repeat));
    if (name == "Shuffle")
        return AppendBool(reply, state.shuffle);
    if (name == "Metadata")
        return AppendMetadata(reply, state.track);
    if (name == "Volume")
        return sd_bus_message_append(reply, "d", state.volume);
    if (name == "CanGoNext")
        return AppendBool(reply, state.canGoNext);
    if (name == "CanGoPrevious")
        return AppendBool(reply, state.canGoPrevious);
    if (name == "CanPlay")
        return AppendBool(reply, state.canPlay);
    if (name == "CanPause")
        return AppendBool(reply, state.canPause);
    if (name == "CanSeek")
        return AppendBool(reply, state.canSeek);
    // Reached only by a name that a table lists without a branch here; a new property needs both.
    return -ENOENT;
}

// Property writes are queued for the main thread; a value out of range is
// refused here.
int SetProperty(
    sd_bus*, const char*, const char*, const char* property, sd_bus_message* value, void* userdata, sd_bus_error* error)
{
    MprisService& service = ServiceOf(userdata);
    const std::string_view name(property);
    MprisService::Command command;
    if (name == "Volume" || name == "Rate") {
        double number = 0;
        const int read = sd_bus_message_read(value, "d", &number);
        if (read < 0)
            return read;
        // Must come before the clamp: comparisons with NaN are false, so std::clamp would pass it
        // through to the host.
        if (std::isnan(number))
            return sd_bus_error_set(error, InvalidArgs, "not a number");
        command.kind = name == "Volume" ? CommandKind::SetVolume : CommandKind::SetRate;
        // A volume of 1.7 becomes 1.0 and -0.2 becomes 0.0. A rate is kept as written, because
        // Execute looks at values of 0 and below.
        command.number = name == "Volume" ? std::clamp(number, 0.0, 1.0) : number;
    } else if (name == "Shuffle") {
        int on = 0;
        const int read = sd_bus_message_read(value, "b", &on);
        if (read < 0)
            return read;
        command.kind = CommandKind::SetShuffle;
        command.value = on != 0;
    } else if (name == "LoopStatus") {
        const char* text = nullptr;
        const int read = sd_bus_message_read(value, "s", &text);
        if (read < 0)
            return read;
        bool repeat = false;
        // "Track", for example, is refused here, since the player's repeat is only on or off.
        if (!MprisRepeatOf(text ? text : "", repeat))
            return sd_bus_error_setf(error, NotSupported, "loop status %s is not supported", text ? text : "");
        command.kind = CommandKind::SetRepeat;
        command.value = repeat;
    } else {
        return -ENOENT;
    }
    // The command carries no call, so the client gets its answer to the write now, before the main
    // thread has run it. An error from Execute would not reach the client.
    service.Queue(std::move(command));
    return 1;
}

struct MethodName {
    const char* member;
    CommandKind kind;
};
// Maps the member name of a call to its command. A new method needs a row here, an entry in one of
// the vtables and a case in Execute.
constexpr MethodName Methods[] = {
    { "PlayPause", CommandKind::PlayPause },
    { "Play", CommandKind::Play },
    { "Pause", CommandKind::Pause },
    { "Stop", CommandKind::Stop },
    { "Next", CommandKind::Next },
    { "Previous", CommandKind::Previous },
    { "Seek", CommandKind::Seek },
    { "SetPosition", CommandKind::SetPosition },
    { "Raise", CommandKind::Raise },
    { "Quit", CommandKind::Quit },
};

// Every method is queued with its call and answered once it has run.
int OnMethod(sd_bus_message* call, void* userdata, sd_bus_error*)
{
    MprisService::Command command;
    const std::string_view member(sd_bus_message_get_member(call));
    const MethodName* found = nullptr;
    for (const MethodName& method : Methods)
        if (member == method.member)
            found = &method;
    if (!found)
        return -ENOENT;
    command.kind = found->kind;
    // The arguments are read here on the bus thread, so that a malformed call fails at once and
    // the main thread gets plain values.
    if (command.kind == CommandKind::Seek) {
        const int read = sd_bus_message_read(call, "x", &command.value);
        if (read < 0)
            return read;
    } else if (command.kind == CommandKind::SetPosition) {
        const char* track = nullptr;
        const int read = sd_bus_message_read(call, "ox", &track, &command.value);
        if (read < 0)
            return read;
        command.trackPath = track ? track : "";
    }
    // The extra reference keeps the message alive after this handler returns; Announce needs it to
    // send the reply.
    command.call.reset(sd_bus_message_ref(call));
    ServiceOf(userdata).Queue(std::move(command));
    return 1; // answered later, from the main thread's result
}

int OnOpenUri(sd_bus_message* call, void*, sd_bus_error* error)
{
    (void)call;
    return sd_bus_error_set(error, NotSupported, "the player opens folders, not URIs");
}

const sd_bus_vtable RootTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Raise", "", "", OnMethod, Unprivileged),
    SD_BUS_METHOD("Quit", "", "", OnMethod, Unprivileged),
    SD_BUS_PROPERTY("CanQuit", "b", GetProperty, 0, Constant),
    SD_BUS_PROPERTY("CanRaise", "b", GetProperty, 0, Constant),
    SD_BUS_PROPERTY("HasTrackList", "b", GetProperty, 0, Constant),
    SD_BUS_PROPERTY("Identity", "s", GetProperty, 0, Constant),
    SD_BUS_PROPERTY("DesktopEntry", "s", GetProperty, 0, Constant),
    SD_BUS_PROPERTY("SupportedUriSchemes", "as", GetProperty, 0, Constant),
    SD_BUS_PROPERTY("SupportedMimeTypes", "as", GetProperty, 0, Constant),
    SD_BUS_VTABLE_END,
};

// Entries marked EmitsChange are announced with their new values. Position has no flag, because it
// changes constantly while playing; clients learn of jumps from the Seeked signal.
const sd_bus_vtable PlayerTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Next", "", "", OnMethod, Unprivileged),
    SD_BUS_METHOD("Previous", "", "", OnMethod, Unprivileged),
    SD_BUS_METHOD("Pause", "", "", OnMethod, Unprivileged),
    SD_BUS_METHOD("PlayPause", "", "", OnMethod, Unprivileged),
    SD_BUS_METHOD("Stop", "", "", OnMethod, Unprivileged),
    SD_BUS_METHOD("Play", "", "", OnMethod, Unprivileged),
    SD_BUS_METHOD_WITH_NAMES("Seek", "x", SD_BUS_PARAM(Offset), "", , OnMethod, Unprivileged),
    SD_BUS_METHOD_WITH_NAMES(
        "SetPosition", "ox", SD_BUS_PARAM(TrackId) SD_BUS_PARAM(Position), "", , OnMethod, Unprivileged),
    SD_BUS_METHOD_WITH_NAMES("OpenUri", "s", SD_BUS_PARAM(Uri), "", , OnOpenUri, Unprivileged),
    SD_BUS_SIGNAL_WITH_NAMES("Seeked", "x", SD_BUS_PARAM(Position), 0),
    SD_BUS_PROPERTY("PlaybackStatus", "s", GetProperty, 0, EmitsChange),
    SD_BUS_WRITABLE_PROPERTY("LoopStatus", "s", GetProperty, SetProperty, 0, EmitsChange | Unprivileged),
    SD_BUS_WRITABLE_PROPERTY("Rate", "d", GetProperty, SetProperty, 0, EmitsChange | Unprivileged),
    SD_BUS_WRITABLE_PROPERTY("Shuffle", "b", GetProperty, SetProperty, 0, EmitsChange | Unprivileged),
    SD_BUS_PROPERTY("Metadata", "a{sv}", GetProperty, 0, EmitsChange),
    SD_BUS_WRITABLE_PROPERTY("Volume", "d", GetProperty, SetProperty, 0, EmitsChange | Unprivileged),
    SD_BUS_PROPERTY("Position", "x", GetProperty, 0, 0),
    SD_BUS_PROPERTY("MinimumRate", "d", GetProperty, 0, Constant),
    SD_BUS_PROPERTY("MaximumRate", "d", GetProperty, 0, Constant),
    SD_BUS_PROPERTY("CanGoNext", "b", GetProperty, 0, EmitsChange),
    SD_BUS_PROPERTY("CanGoPrevious", "b", GetProperty, 0, EmitsChange),
    SD_BUS_PROPERTY("CanPlay", "b", GetProperty, 0, EmitsChange),
    SD_BUS_PROPERTY("CanPause", "b", GetProperty, 0, EmitsChange),
    SD_BUS_PROPERTY("CanSeek", "b", GetProperty, 0, EmitsChange),
    SD_BUS_PROPERTY("CanControl", "b", GetProperty, 0, 0),
    SD_BUS_VTABLE_END,
};

// The Player properties whose value differs between two states.
std::vector<std::string> ChangedProperties(const MprisState& before, const MprisState& after)
{
    // Compares only what can change at run time. The names must match PlayerTable exactly, since
    // sd-bus looks them up there when the signal is sent.
    std::vector<std::string> names;
    const auto check = [&names](bool changed, const char* name) {
        if (changed)
            names.emplace_back(name);
    };
    check(before.status != after.status, "PlaybackStatus");
    check(before.repeat != after.repeat, "LoopStatus");
    check(before.shuffle != after.shuffle, "Shuffle");
    // Metadata travels as one dictionary, so a difference in the track sends the whole of it
    // again.
    check(before.track != after.track, "Metadata");
    check(before.volume != after.volume, "Volume");
    check(before.canGoNext != after.canGoNext, "CanGoNext");
    check(before.canGoPrevious != after.canGoPrevious, "CanGoPrevious");
    check(before.canPlay != after.canPlay, "CanPlay");
    check(before.canPause != after.canPause, "CanPause");
    check(before.canSeek != after.canSeek, "CanSeek");
    return names;
}

// The answers and signals of one round of commands, sent on the bus thread.
struct Announcement {
    std::vector<std::string> changed;
    std::vector<int64_t> seekedTo;
    std::vector<BusMessage> calls;
    std::vector<std::string> errors; // one per call; empty: success
};

void Announce(sd_bus* bus, Announcement& announcement)
{
    // sd-bus fetches the values itself by calling GetProperty, which takes the service's mutex.
    // They are therefore those of the latest published state, which may be newer than the one that
    // caused this signal.
    if (!announcement.changed.empty()) {
        std::vector<char*> names;
        for (std::string& name : announcement.changed)
            names.push_back(name.data());
        // The call expects a list ended by a null pointer. The other pointers lead into
        // announcement.changed, which must not be altered before the signal is sent.
        names.push_back(nullptr);
        sd_bus_emit_properties_changed_strv(bus, MprisObjectPath, MprisPlayerInterface, names.data());
    }
    for (int64_t position : announcement.seekedTo)
        sd_bus_emit_signal(bus, MprisObjectPath, MprisPlayerInterface, "Seeked", "x", position);
    // Replies go last, so a caller that has its answer has already been sent the signals its
    // command caused. The error text at an index belongs to the call at the same index.
    for (size_t i = 0; i < announcement.calls.size(); ++i) {
        sd_bus_message* call = announcement.calls[i].get();
        if (announcement.errors[i].empty())
            sd_bus_reply_method_return(call, "");
        else
            sd_bus_reply_method_errorf(call, announcement.errors[i].c_str(), "not possible now");
    }
}

} // namespace

std::string MprisTrackPath(uint64_t number)
{
    // The same path is given out in the metadata and compared in SetPosition, so both must come
    // from here. Number 7 gives the prefix followed by "7"; 0 is reserved for no track.
    return number == 0 ? std::string(NoTrackPath) : MprisTrackPathPrefix + std::to_string(number);
}

const char* MprisLoopStatus(bool repeat) { return repeat ? "Playlist" : "None"; }

bool MprisRepeatOf(std::string_view loopStatus, bool& repeat)
{
    // For an unknown status, repeat is left as it was.
    if (loopStatus != "None" && loopStatus != "Playlist")
        return false;
    repeat = loopStatus == "Playlist";
    return true;
}

std::string FileUrl(std::string_view hostPath)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (const char c : hostPath) {
        // A plain char may be signed; a byte from 0x80 up would then give a negative index into
        // Hex.
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')
            || c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            url += c;
        } else {
            url += '%';
            url += Hex[byte >> 4];
            url += Hex[byte & 0xF];
        }
    }
    return url;
}

MprisService::MprisService(MprisHost& host, std::function<void()> wake)
    : host_(host)
    , wake_(std::move(wake))
{
}

std::unique_ptr<MprisService> MprisService::Create(
    const std::string& address, MprisHost& host, std::function<void()> wake)
{
    std::unique_ptr<MprisService> service(new MprisService(host, std::move(wake)));
    // A failed start destroys the half-built service, so the destructor also runs when the loop
    // was never started.
    if (!service->Start(address))
        return nullptr;
    return service;
}

bool MprisService::Start(const std::string& address)
{
    if (address == "none") // switched off: nothing to say
        return false;
    bus_ = OpenBus(address, false);
    if (!bus_) {
        Log(u"no session bus: media keys and desktop controls cannot reach the player");
        return false;
    }
    // Filled before the interfaces are offered, so that the first read finds a real state. No lock
    // is needed, as the bus thread does not run yet.
    published_ = host_.State();
    // The interfaces are added before the name is requested, so a client that sees the name appear
    // finds the object behind it.
    for (const auto& [interface, table] :
        { std::pair { MprisRootInterface, RootTable }, std::pair { MprisPlayerInterface, PlayerTable } }) {
        sd_bus_slot* slot = nullptr;
        if (sd_bus_add_object_vtable(bus_.get(), &slot, MprisObjectPath, interface, table, this) < 0) {
            Log(u"cannot offer the media player interfaces on the session bus");
            return false;
        }
        // The slot keeps the table registered; releasing it withdraws the interface.
        slots_.emplace_back(slot);
    }
    busName_ = MprisBusName;
    if (sd_bus_request_name(bus_.get(), busName_.c_str(), 0) < 0) {
        // The plain name is refused when another player instance holds it. Process 4321 then asks
        // for the name with ".instance4321" added, which keeps the two apart.
        busName_ += ".instance" + std::to_string(getpid());
        if (sd_bus_request_name(bus_.get(), busName_.c_str(), 0) < 0) {
            Log(u"cannot take the name %s on the session bus", FromUtf8(MprisBusName));
            return false;
        }
    }
    // Started last: up to here this thread works on the bus directly, and an sd-bus connection
    // must not be used by two threads at once.
    loop_.Add(bus_.get());
    if (!loop_.Start()) {
        Log(u"cannot start the media player service's D-Bus thread");
        return false;
    }
    return true;
}

MprisService::~MprisService()
{
    // The thread must end first, as its handlers use this object and the slots belong to the bus
    // it serves. Commands still queued are dropped without running.
    loop_.Stop();
    slots_.clear();
    std::lock_guard lock(mutex_);
    queue_.clear();
}

void MprisService::Queue(Command command)
{
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        // Only the command that finds the queue empty wakes the main thread, because RunCommands
        // takes the whole queue. Three quick commands cause one wake; each wake must lead to
        // RunCommands, or later commands wait without another.
        first = queue_.empty();
        queue_.push_back(std::move(command));
    }
    // Called outside the lock, so that the callback may itself take the mutex, for instance
    // through RunCommands.
    if (first && wake_)
        wake_();
}

MprisState MprisService::Snapshot()
{
    std::lock_guard lock(mutex_);
    return published_;
}

void MprisService::RunCommands()
{
    std::vector<Command> commands;
    {
        // The lock covers only the swap. The host runs without it, so the bus thread can go on
        // reading and queuing, and a command that arrives now finds an empty queue and wakes
        // again.
        std::lock_guard lock(mutex_);
        commands.swap(queue_);
    }
    std::vector<int64_t> seekedTo;
    std::vector<BusMessage> calls;
    std::vector<std::string> errors;
    for (Command& command : commands) {
        std::string error = Execute(command, seekedTo);
        // Property writes have no call to answer, so they are left out of both lists, which stay
        // the same length.
        if (command.call) {
            calls.push_back(std::move(command.call));
            errors.push_back(std::move(error));
        }
    }
    // One publication for the whole round: several commands give one change signal with the final
    // state, followed by their replies.
    Publish(host_.State(), std::move(seekedTo), std::move(calls), std::move(errors));
}

// Runs one command against the host and returns the D-Bus error name for its reply, empty for
// success. A command that does not apply, such as Next without a next track, mostly does nothing
// and still succeeds.
std::string MprisService::Execute(const Command& command, std::vector<int64_t>& seekedTo)
{
    // Read anew for each command, so that one following Next in the same round is judged by the
    // state the host reports by then.
    const MprisState state = host_.State();
    const auto seek = [&](int64_t positionUs) {
        // Reports the position the host gives after the seek, which may differ from the one asked
        // for. A refused seek sends no signal.
        if (host_.SeekTo(positionUs))
            seekedTo.push_back(host_.PositionUs());
    };
    switch (command.kind) {
    case CommandKind::PlayPause:
        if (!state.canPause)
            return NotSupported;
        host_.PlayPause();
        break;
    case CommandKind::Play:
        if (state.canPlay && state.status != MprisStatus::Playing)
            host_.Play();
        break;
    case CommandKind::Pause:
        if (!state.canPause)
            return NotSupported;
        if (state.status == MprisStatus::Playing)
            host_.Pause();
        break;
    case CommandKind::Stop:
        if (state.status != MprisStatus::Stopped)
            host_.Stop();
        break;
    case CommandKind::Next:
        if (state.canGoNext)
            host_.Next();
        break;
    case CommandKind::Previous:
        if (state.canGoPrevious)
            host_.Previous();
        break;
    case CommandKind::Seek: {
        if (!state.canSeek)
            break;
        const int64_t target = std::max<int64_t>(0, host_.PositionUs() + command.value);
        if (target < state.track.lengthUs)
            seek(target);
        else if (state.canGoNext) // past the end: as Next
            host_.Next();
        break;
    }
    // The track's end is excluded: with a length of 180000000 microseconds, 179999999 is accepted
    // and 180000000 ignored.
    case CommandKind::SetPosition:
        // A position for another track (the track changed meanwhile) or
        // outside this one is ignored.
        if (state.canSeek && command.trackPath == MprisTrackPath(state.track.number) && command.value >= 0
            && command.value < state.track.lengthUs)
            seek(command.value);
        break;
    case CommandKind::Raise:
        host_.Raise();
        break;
    case CommandKind::Quit:
        host_.Quit();
        break;
    case CommandKind::SetVolume:
        host_.SetVolume(command.number);
        break;
    case CommandKind::SetShuffle:
        host_.SetShuffle(command.value != 0);
        break;
    case CommandKind::SetRepeat:
        host_.SetRepeat(command.value != 0);
        break;
    // Writing 1.5 changes nothing, while 0 or -1 pauses a playing track.
    case CommandKind::SetRate: // the player plays at one rate; 0 pauses
        if (command.number <= 0 && state.canPause && state.status == MprisStatus::Playing)
            host_.Pause();
        break;
    }
    return {};
}

// Cheap to call when nothing has changed, since Publish then posts nothing.
void MprisService::Refresh() { Publish(host_.State(), {}, {}, {}); }

// For jumps not made by a queued command. The signal goes out even when no property differs.
void MprisService::Seeked() { Publish(host_.State(), { host_.PositionUs() }, {}, {}); }

void MprisService::Publish(const MprisState& state, std::vector<int64_t> seekedTo, std::vector<BusMessage> calls,
    std::vector<std::string> errors)
{
    auto announcement = std::make_shared<Announcement>();
    {
        std::lock_guard lock(mutex_);
        // Comparing and replacing under one lock makes each difference announced once. The new
        // state must be stored before the post below, because the signal's values are read back
        // from it.
        announcement->changed = ChangedProperties(published_, state);
        published_ = state;
    }
    // Calls count here too: a command that changed nothing must still be answered, or its caller
    // waits until it times out.
    if (announcement->changed.empty() && seekedTo.empty() && calls.empty())
        return;
    announcement->seekedTo = std::move(seekedTo);
    announcement->calls = std::move(calls);
    announcement->errors = std::move(errors);
    // The raw pointer holds while the loop runs, as the destructor stops the loop before the
    // members are released.
    sd_bus* bus = bus_.get();
    loop_.Post([bus, announcement] { Announce(bus, *announcement); });
}

} // namespace tolvo
