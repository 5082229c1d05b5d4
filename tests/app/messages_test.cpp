// The payloads of the main window's messages: each packs into exactly the
// words its receivers and its peers read, and unpacks back, at the edges of
// what the words hold. Payloads that are one word as it is are left out.

#include "device/DeviceMessages.h"
#include "device/Telephony.h"
#include "engine/PlayerMessages.h"
#include "platform/ControlSocket.h"
#include "platform/MessageQueue.h"
#include "platform/Messages.h"
#include "ui/Navigation.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

namespace tolvo {
namespace {

template <typename Payload> struct Case {
    Payload payload;
    MessageWords words;
};

// Pack gives the words; Unpack of those words gives the payload again.
template <typename Payload> void ExpectRoundTrips(const std::vector<Case<Payload>>& cases)
{
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case<Payload>& c = cases[i];
        EXPECT_EQ(c.payload.Pack(), c.words) << "case " << i;
        EXPECT_EQ(Payload::Unpack(c.words.wParam, c.words.lParam), c.payload) << "case " << i;
    }
}

// Words from outside (or cut to 16 bits) unpack to what the receiver acts on.
template <typename Payload> struct Reading {
    MessageWords words;
    Payload payload;
};

template <typename Payload> void ExpectReadings(const std::vector<Reading<Payload>>& readings)
{
    for (size_t i = 0; i < readings.size(); ++i) {
        const Reading<Payload>& r = readings[i];
        EXPECT_EQ(Payload::Unpack(r.words.wParam, r.words.lParam), r.payload) << "reading " << i;
    }
}

constexpr uintptr_t AllOnes = ~uintptr_t { 0 };

TEST(MessagePayloads, PointerCarriesSignedSixteenBitCoordinates)
{
    ExpectRoundTrips<PointerMessage>({
        { { true, 0, 0 }, { 1, 0 } },
        { { false, 0x1234, 0x0567 }, { 0, 0x05671234 } },
        { { true, -1, -1 }, { 1, 0xFFFFFFFF } }, // a drag left of and above the window
        { { false, 32767, -32768 }, { 0, static_cast<intptr_t>(0x80007FFF) } },
        { { true, -32768, 32767 }, { 1, 0x7FFF8000 } },
    });
    ExpectReadings<PointerMessage>({
        { { 0, 0xFFFF }, { false, -1, 0 } }, // 0xFFFF is -1, not 65535
        { { 0x0003, 0x00020001 }, { true, 1, 2 } }, // other button bits are not the left one's
        { { 0, static_cast<intptr_t>(AllOnes) }, { false, -1, -1 } },
    });
    // Beyond 16 bits a coordinate is cut, never spills into the other one.
    EXPECT_EQ(PointerMessage::Unpack(0, PointerMessage { false, 0x12345, -0x12345 }.Pack().lParam),
        (PointerMessage { false, 0x2345, -0x2345 }));
}

TEST(MessagePayloads, WheelTurnIsTheHighWordHeldToSixteenBits)
{
    ExpectRoundTrips<WheelMessage>({
        { { WheelNotch }, { 0x00780000, 0 } },
        { { -WheelNotch }, { 0xFF880000, 0 } },
        { { 32767 }, { 0x7FFF0000, 0 } },
        { { -32768 }, { 0x80000000, 0 } },
        { { 0 }, { 0, 0 } },
    });
    EXPECT_EQ(WheelMessage { 40000 }.Pack(), WheelMessage { 32767 }.Pack());
    EXPECT_EQ(WheelMessage { INT32_MIN }.Pack(), WheelMessage { -32768 }.Pack());
    ExpectReadings<WheelMessage>({ { { 0xFFFF, 0 }, { 0 } } }); // the low word is not the turn
}

TEST(MessagePayloads, PlayerNotifications)
{
    ExpectRoundTrips<PlayerStateMessage>({
        { { PlayerState::Stopped, false }, { 0, 0 } },
        { { PlayerState::Stopped, true }, { 0, 1 } },
        { { PlayerState::Playing, false }, { 1, 0 } },
        { { PlayerState::Paused, false }, { 2, 0 } },
        { { PlayerState::Starting, false }, { 3, 0 } },
    });
    ExpectReadings<PlayerStateMessage>({ { { 0, -1 }, { PlayerState::Stopped, true } } });
    ExpectRoundTrips<PlayerLevelsMessage>({
        { { 0, 0 }, { 0, 0 } },
        { { 100, 37 }, { 100, 37 } },
        { { -1, INT32_MIN }, { AllOnes, INT32_MIN } },
        { { INT32_MAX, INT32_MAX }, { INT32_MAX, INT32_MAX } },
    });
    ExpectRoundTrips<StreamTitleMessage>({ { { 0xFFFFFFFF }, { 0xFFFFFFFF, 0 } } });
    ExpectRoundTrips<QuitMessage>({
        { { 0 }, { 0, 0 } },
        { { -1 }, { AllOnes, 0 } },
        { { INT_MIN }, { static_cast<uintptr_t>(intptr_t { INT_MIN }), 0 } },
    });
}

TEST(MessagePayloads, PeersStatusMessagesKeepTheirBits)
{
    ExpectRoundTrips<BatteryStatusMessage>({
        { { 80, 1 }, { 80, 1 } },
        { { 255, 255 }, { 0xFF, 0xFF } },
    });
    ExpectRoundTrips<SignalStatusMessage>({ { { 255 }, { 0xFF, 0 } } });
    ExpectRoundTrips<BluetoothStatusMessage>({ { { true }, { 1, 0 } }, { { false }, { 0, 0 } } });
    ExpectRoundTrips<WifiStatusMessage>({ { { true }, { 2, 0 } }, { { false }, { 0, 0 } } });
    // A peer may send any words: only the low bytes and the one bit count.
    ExpectReadings<BatteryStatusMessage>({
        { { 0x1FF, 0x101 }, { 0xFF, 1 } },
        { { 0xFFFFFFFF, -1 }, { 0xFF, 0xFF } },
    });
    ExpectReadings<SignalStatusMessage>({ { { 0x1234, 7 }, { 0x34 } } });
    ExpectReadings<BluetoothStatusMessage>({ { { 2, 0 }, { false } }, { { 0xFFFFFFFF, 0 }, { true } } });
    ExpectReadings<WifiStatusMessage>({ { { 1, 0 }, { false } }, { { 3, 0 }, { true } } });

    // The wire keeps the low 32 bits of each word; what comes in is zero-extended.
    EXPECT_EQ(ControlRecord::Of(BatteryStatusMessage { 100, 1 }), (ControlRecord { 0x8003, 100, 1 }));
    EXPECT_EQ(ControlRecord::Of(WM_CLOSE), (ControlRecord { WM_CLOSE, 0, 0 }));
    const ControlRecord high { 0x8003, 0xFFFFFFFF, 0xFFFFFFFF };
    EXPECT_EQ(high.Words(), (MessageWords { 0xFFFFFFFF, 0xFFFFFFFF }));
}

TEST(MessagePayloads, DeviceMessages)
{
    ExpectRoundTrips<PowerInfoMessage>({
        { { 0, 0, 0 }, { 0, 0 } }, { { 100, 1, 0x08 }, { 100, 0x0801 } }, { { 255, 255, 255 }, { 0xFF, 0xFFFF } },
        { { 50, 0, 0x80 }, { 50, 0x8000 } }, // no battery
    });
    ExpectRoundTrips<CallStateMessage>({
        { { LINECALLSTATE_OFFERING, 1 }, { 0x2, 1 } },
        { { LINECALLSTATE_DISCONNECTED, 0xFFFFFFFF }, { 0x4000, 0xFFFFFFFF } }, // the handle stays positive
    });
    ExpectReadings<BluetoothProfileStatusMessage>({ { { 2, 0 }, { true } }, { { 0, 0 }, { false } } });
    ExpectRoundTrips<BluetoothProfileStatusMessage>({ { { true }, { 1, 0 } } });
}

TEST(MessagePayloads, NavigationSkipKeepsItsGeneration)
{
    ExpectRoundTrips<NavigationSkipMessage>({
        { { false, 0 }, { 0, 0 } },
        { { true, 7 }, { 1, 7 } },
        { { true, -1 }, { 1, -1 } },
        { { false, INTPTR_MAX }, { 0, INTPTR_MAX } },
        { { true, INTPTR_MIN }, { 1, INTPTR_MIN } },
    });
}

// The payload's own message id goes with it.
TEST(MessagePayloads, PostingAPayloadPostsItsMessage)
{
    MessageQueue queue;
    const WindowHandle window = queue.RegisterWindow();
    ASSERT_TRUE(PostMessage(window, CallStateMessage { LINECALLSTATE_CONNECTED, 42 }));
    ASSERT_TRUE(PostMessage(window, WM_LBUTTONUP, PointerMessage { false, -3, 9 }.Pack()));
    const auto call = queue.Peek();
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->message, WM_LINE_CALLSTATE);
    EXPECT_EQ(PayloadOf<CallStateMessage>(*call), (CallStateMessage { LINECALLSTATE_CONNECTED, 42 }));
    const auto up = queue.Peek();
    ASSERT_TRUE(up.has_value());
    EXPECT_EQ(up->message, WM_LBUTTONUP);
    EXPECT_EQ(PayloadOf<PointerMessage>(*up), (PointerMessage { false, -3, 9 }));
    EXPECT_FALSE(PostMessage(NoWindow, ShowWindowMessage {}));
}

} // namespace
} // namespace tolvo
