#pragma once
// Messages from other programs.
//
// A running program listens on a Unix-domain socket, $XDG_RUNTIME_DIR/tolvo/ctl
// (folder 0700, socket 0600), and accepts a peer only when its credentials
// (SO_PEERCRED) are our own user or root. A peer sends fixed 12-byte records
// {message, wParam, lParam}, each a little-endian 32-bit number. Only these
// records are posted to the window; anything else, and a short record at
// the end, is dropped without harm:
//   WM_COMMAND with wParam 101 (play/pause), 102 (next), 103 (previous);
//   0x8003 battery, 0x800A signal, 0x8013 operator, 0x801E profile,
//   0x801F Bluetooth, 0x8020 Wi-Fi (any parameters);
//   WM_SHOWWINDOW with wParam 1 (a second instance asks us to come forward);
//   WM_CLOSE (quit).
// The server serves up to MaxControlConnections peers at once, so an idle
// or slow one never delays another. Each record must be complete within the
// record deadline (RecordTimeoutMs from the connection or the record before),
// and one connection carries at most MaxRecordsPerConnection records; a peer
// breaking either is closed. When the connections are all taken, a new one
// replaces the one nearest its deadline.
//
// The single-instance rule lives in InstanceLock.h.

#include "platform/Messages.h"
#include "platform/StopSignal.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace tolvo {

// The messages peers send about the phone's status (DeviceIntegration and
// PhoneStatus take them; PhoneStatus posts the same ones itself). Any
// parameters are accepted: the receivers look only at the bits below.
inline constexpr uint32_t WM_BATTERY_STATUS = 0x8003;
inline constexpr uint32_t WM_SIGNAL_STATUS = 0x800A;
inline constexpr uint32_t WM_OPERATOR_CHANGED = 0x8013; // no payload
inline constexpr uint32_t WM_PROFILE_CHANGED = 0x801E; // no payload
inline constexpr uint32_t WM_BLUETOOTH_STATUS = 0x801F;
inline constexpr uint32_t WM_WIFI_STATUS = 0x8020;
// Sent to the companion at start, with no payload.
inline constexpr uint32_t WM_COMPANION_HELLO = 0x8028;

// The battery: wParam's low byte the percent, lParam's low byte the power
// flag (1 on AC).
struct BatteryStatusMessage {
    static constexpr uint32_t Id = WM_BATTERY_STATUS;
    uint8_t percent = 0;
    uint8_t powerFlag = 0;

    bool operator==(const BatteryStatusMessage&) const = default;
    constexpr MessageWords Pack() const { return { percent, powerFlag }; }
    static constexpr BatteryStatusMessage Unpack(uintptr_t wParam, intptr_t lParam)
    {
        return { static_cast<uint8_t>(wParam & 0xFF), static_cast<uint8_t>(lParam & 0xFF) };
    }
};

// The signal strength: wParam's low byte, raw (0..255).
struct SignalStatusMessage {
    static constexpr uint32_t Id = WM_SIGNAL_STATUS;
    uint8_t raw = 0;

    bool operator==(const SignalStatusMessage&) const = default;
    constexpr MessageWords Pack() const { return { raw, 0 }; }
    static constexpr SignalStatusMessage Unpack(uintptr_t wParam, intptr_t)
    {
        return { static_cast<uint8_t>(wParam & 0xFF) };
    }
};

// Bluetooth switched on or off: bit 0 of wParam.
struct BluetoothStatusMessage {
    static constexpr uint32_t Id = WM_BLUETOOTH_STATUS;
    static constexpr uintptr_t OnBit = 1;
    bool on = false;

    bool operator==(const BluetoothStatusMessage&) const = default;
    constexpr MessageWords Pack() const { return { on ? OnBit : 0, 0 }; }
    static constexpr BluetoothStatusMessage Unpack(uintptr_t wParam, intptr_t) { return { (wParam & OnBit) != 0 }; }
};

// Wi-Fi switched on or off: bit 1 of wParam.
struct WifiStatusMessage {
    static constexpr uint32_t Id = WM_WIFI_STATUS;
    static constexpr uintptr_t OnBit = 2;
    bool on = false;

    bool operator==(const WifiStatusMessage&) const = default;
    constexpr MessageWords Pack() const { return { on ? OnBit : 0, 0 }; }
    static constexpr WifiStatusMessage Unpack(uintptr_t wParam, intptr_t) { return { (wParam & OnBit) != 0 }; }
};

inline constexpr size_t ControlRecordSize = 12;
inline constexpr size_t MaxRecordsPerConnection = 64;
inline constexpr size_t MaxControlConnections = 16;
inline constexpr int RecordTimeoutMs = 250;
// How long a client waits for the server to take its records.
inline constexpr int ConnectionTimeoutMs = 1000;

// One record on the wire. The words are sent as their low 32 bits; a record
// received is posted with both words zero-extended.
struct ControlRecord {
    uint32_t message = 0;
    uint32_t wParam = 0;
    uint32_t lParam = 0;
    bool operator==(const ControlRecord&) const = default;

    static constexpr ControlRecord Of(uint32_t message, MessageWords words = {})
    {
        return { message, static_cast<uint32_t>(words.wParam), static_cast<uint32_t>(words.lParam) };
    }
    template <MessagePayload Payload>
    requires requires { Payload::Id; }
    static constexpr ControlRecord Of(const Payload& payload) { return Of(Payload::Id, payload.Pack()); }
    constexpr MessageWords Words() const { return { wParam, static_cast<intptr_t>(lParam) }; }
};

void EncodeControlRecord(const ControlRecord& record, uint8_t (&bytes)[ControlRecordSize]);
ControlRecord DecodeControlRecord(const uint8_t* bytes);
bool IsAcceptedControlRecord(const ControlRecord& record);

// Splits a byte stream into records and calls `accept` for each accepted one,
// at most MaxRecordsPerConnection records in all. Returns how many were accepted.
size_t ParseControlStream(std::span<const uint8_t> bytes, const std::function<void(const ControlRecord&)>& accept);

// Splits the bytes of one connection into records as they arrive, in pieces
// of any size, and posts each accepted record to the window exactly once.
class ControlStream {
public:
    explicit ControlStream(WindowHandle window)
        : window_(window)
    {
    }

    // Takes the next bytes; returns how many whole records they completed
    // (accepted or not).
    size_t Feed(std::span<const uint8_t> bytes);
    // True once MaxRecordsPerConnection records have been seen: the rest is ignored.
    bool Full() const { return records_ >= MaxRecordsPerConnection; }
    size_t Posted() const { return posted_; }

private:
    WindowHandle window_;
    uint8_t partial_[ControlRecordSize] = {};
    size_t partialBytes_ = 0;
    size_t records_ = 0;
    size_t posted_ = 0;
};

// RuntimeDir()/tolvo, and the socket in it.
std::string ControlDirectory();
std::string ControlSocketPath();

class ControlServer {
public:
    ControlServer() = default;
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;
    ~ControlServer() { Stop(); }

    // Main thread. Binds the socket (replacing a stale one: the caller holds
    // the instance lock) and starts the server thread, which posts accepted
    // records to `window`. False when the path does not fit a socket's
    // address, the folder is not private or the socket cannot be made;
    // Failure() then names why. `recordTimeoutMs` is the record deadline.
    bool Start(const std::string& socketPath, WindowHandle window, int recordTimeoutMs = RecordTimeoutMs);
    // Why the last Start failed: "path too long", "folder not private", or the
    // failed step with the system's reason ("bind: Permission denied").
    const std::string& Failure() const { return failure_; }
    // Main thread. Stops the thread, removes the socket. Harmless when stopped.
    void Stop();

    // Serves one connected socket until its end, the record limit or the
    // record deadline, and closes it. Posts accepted records to `window`.
    // Refuses a peer of another user. Returns the records accepted. Any thread.
    static size_t ServeConnection(int fd, WindowHandle window, int recordTimeoutMs = RecordTimeoutMs);

private:
    struct Peer;
    void Serve();
    void AcceptPeer(std::vector<Peer>& peers, int64_t now);
    void DropPeerWhenOutOfDescriptors();

    int listenFd_ = -1;
    int spareFd_ = -1; // given up for a moment when the descriptors run out
    int recordTimeoutMs_ = RecordTimeoutMs;
    int64_t acceptPausedUntilMs_ = 0;
    StopSignal stop_; // ends the server thread
    WindowHandle window_ = NoWindow;
    std::string socketPath_;
    std::string failure_;
    std::thread thread_;
};

// True when `socketPath` fits a socket's address (sun_path, 107 bytes).
bool FitsSocketAddress(const std::string& socketPath);

// Any thread. Connects, writes the records, closes. False when nothing listens
// or the write fails. Waits at most ConnectionTimeoutMs.
bool SendControlRecords(const std::string& socketPath, std::span<const ControlRecord> records);

} // namespace tolvo
