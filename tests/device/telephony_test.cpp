#include "DeviceFixture.h"

#include <gtest/gtest.h>

using namespace tolvo;

namespace {

constexpr CallHandle FirstCall = 11;
constexpr CallHandle SecondCall = 12;
constexpr CallHandle DataCall = 13;

// The call handling alone, on the fixture's music.
class CallsOnMusic final : public CallHost {
public:
    explicit CallsOnMusic(FakeMusic& music)
        : music_(music)
    {
    }
    PlayerState MusicState() override { return music_.MusicState(); }
    void TogglePlayPause() override { music_.TogglePlayPause(); }
    void WakeDevice() override {}
    void SendToBackground() override { music_.SendToBackground(); }

private:
    FakeMusic& music_;
};

class CallTest : public DeviceTest {
protected:
    CallTest()
    {
        lines_.SetDeviceCount(2);
        lines_.SetCall(FirstCall, {});
        lines_.SetCall(SecondCall, {});
        // The first value is the media mode. It differs from LINEMEDIAMODE_INTERACTIVEVOICE, which
        // is how a dialled data call is told from a voice call.
        lines_.SetCall(DataCall, { 0x8, CallInfoInitialSize, 0 }); // a data modem call
    }
    void Deliver(uint32_t state, CallHandle call)
    {
        // A failed ASSERT leaves this helper, not the test that called it. The pump after it
        // handles what the delivery posted, so callers can check the music at once.
        ASSERT_TRUE(lines_.Deliver(state, call));
        loop_.PumpPending();
    }
    PlayerState Music() const { return music_.state; }

    // music_ belongs to the base class, so it is built before this member and destroyed after it.
    CallsOnMusic calls_ { music_ };
};

TEST_F(CallTest, IncomingCallPausesAndResumesThreeSecondsAfterItsEnd)
{
    music_.state = PlayerState::Playing;
    Start();
    Deliver(LINECALLSTATE_OFFERING, FirstCall);
    EXPECT_EQ(Music(), PlayerState::Paused);
    EXPECT_EQ(music_.backgrounded, 1);
    Advance(60000);
    Deliver(LINECALLSTATE_DISCONNECTED, FirstCall);
    Advance(2999);
    EXPECT_EQ(Music(), PlayerState::Paused);
    Advance(1);
    EXPECT_EQ(Music(), PlayerState::Playing);
    // One toggle to pause and one to resume. A further one would flip the music back, as the same
    // call does both.
    EXPECT_EQ(music_.toggles, 2);
    EXPECT_FALSE(music_.foreground); // the window stays in the background
}

TEST_F(CallTest, IncomingCallWakesTheSwitchedOffDisplay)
{
    power_.SetBattery({ 0, 50 });
    music_.state = PlayerState::Playing;
    Start();
    Advance(25000);
    ASSERT_FALSE(power_.DisplayOn());
    Deliver(LINECALLSTATE_OFFERING, FirstCall);
    EXPECT_TRUE(power_.DisplayOn());
}

TEST_F(CallTest, MusicTheUserPausedStaysPaused)
{
    music_.state = PlayerState::Paused;
    Start();
    Deliver(LINECALLSTATE_OFFERING, FirstCall);
    Deliver(LINECALLSTATE_DISCONNECTED, FirstCall);
    Advance(10000);
    EXPECT_EQ(Music(), PlayerState::Paused);
    // The resume is a toggle, so without remembering that nothing was playing, the end of the call
    // would start the music.
    EXPECT_EQ(music_.toggles, 0);
}

TEST_F(CallTest, OutgoingVoiceCallPausesAndDataCallDoesNot)
{
    music_.state = PlayerState::Playing;
    Start();
    const int opensBefore = lines_.InitializeAttempts();
    Deliver(LINECALLSTATE_DIALING, DataCall);
    EXPECT_EQ(Music(), PlayerState::Playing);
    Deliver(LINECALLSTATE_DISCONNECTED, DataCall); // closes the lines 100 ms later, opens them 100 ms after
    Advance(100);
    EXPECT_FALSE(lines_.Initialised());
    Advance(100);
    EXPECT_EQ(lines_.InitializeAttempts(), opensBefore + 1);
    EXPECT_EQ(device_->Calls().Lines().size(), 2u);
    EXPECT_EQ(Music(), PlayerState::Playing);

    Deliver(LINECALLSTATE_DIALING, FirstCall);
    EXPECT_EQ(Music(), PlayerState::Paused);
    EXPECT_EQ(music_.backgrounded, 0); // the caller is already in the phone's own screen
    Deliver(LINECALLSTATE_DISCONNECTED, FirstCall);
    Advance(3000);
    EXPECT_EQ(Music(), PlayerState::Playing);
}

// Overlapping calls: the resume waits for the last call, and a call that
// starts while a resume is pending cancels it until that call ends too.
TEST_F(CallTest, OverlappingCallsResumeOnlyAfterTheLastOne)
{
    music_.state = PlayerState::Playing;
    Start();
    Deliver(LINECALLSTATE_OFFERING, FirstCall);
    Deliver(LINECALLSTATE_OFFERING, FirstCall); // announced again: nothing more
    EXPECT_EQ(music_.backgrounded, 1);
    Deliver(LINECALLSTATE_OFFERING, SecondCall); // waiting call while the first goes on
    EXPECT_EQ(music_.backgrounded, 2);
    EXPECT_TRUE(device_->Calls().WasPlaying());
    Deliver(LINECALLSTATE_DISCONNECTED, FirstCall);
    Advance(10000);
    EXPECT_EQ(Music(), PlayerState::Paused);
    Deliver(LINECALLSTATE_DISCONNECTED, SecondCall);
    Advance(3000);
    EXPECT_EQ(Music(), PlayerState::Playing);

    Deliver(LINECALLSTATE_OFFERING, FirstCall);
    Deliver(LINECALLSTATE_DISCONNECTED, FirstCall);
    Advance(2000);
    Deliver(LINECALLSTATE_DIALING, SecondCall); // calling back before the resume
    Advance(5000);
    EXPECT_EQ(Music(), PlayerState::Paused);
    Deliver(LINECALLSTATE_DISCONNECTED, SecondCall);
    Advance(3000);
    EXPECT_EQ(Music(), PlayerState::Playing);
    EXPECT_EQ(device_->Calls().CallsInProgress(), 0u);
}

// A call first seen talking or held began before the lines opened (or its
// service restarted and announced it again): it pauses like a new call, and
// a known call that is answered or held changes nothing.
TEST_F(CallTest, ACallFirstSeenActiveOrHeldPausesLikeARingingOne)
{
    for (const uint32_t state : { LINECALLSTATE_CONNECTED, LINECALLSTATE_ONHOLD }) {
        music_ = FakeMusic {};
        music_.state = PlayerState::Playing;
        Start();
        Deliver(state, FirstCall);
        EXPECT_EQ(Music(), PlayerState::Paused) << state;
        EXPECT_EQ(music_.backgrounded, 0); // the phone's own call screen is already there
        Deliver(LINECALLSTATE_CONNECTED, FirstCall);
        Deliver(LINECALLSTATE_DISCONNECTED, FirstCall);
        Advance(3000);
        EXPECT_EQ(Music(), PlayerState::Playing) << state;
        EXPECT_EQ(music_.toggles, 2);
    }
    music_.state = PlayerState::Playing;
    Deliver(LINECALLSTATE_OFFERING, SecondCall);
    Deliver(LINECALLSTATE_CONNECTED, SecondCall); // answered
    Deliver(LINECALLSTATE_ONHOLD, SecondCall);
    EXPECT_EQ(device_->Calls().CallsInProgress(), 1u);
    EXPECT_EQ(music_.toggles, 3);
    Deliver(LINECALLSTATE_CONNECTED, DataCall); // no voice call: nothing
    EXPECT_EQ(device_->Calls().CallsInProgress(), 1u);
}

// A resume that toggled without looking at the current state would pause the music here.
TEST_F(CallTest, MusicTheUserResumedDuringTheCallIsLeftPlaying)
{
    music_.state = PlayerState::Playing;
    Start();
    Deliver(LINECALLSTATE_OFFERING, FirstCall);
    music_.TogglePlayPause(); // the user plays during the call
    Deliver(LINECALLSTATE_DISCONNECTED, FirstCall);
    Advance(3000);
    EXPECT_EQ(Music(), PlayerState::Playing);
}

// What the user did to the music during the call is what stays: music
// stopped, or started and paused again, is not started by the call's end.
TEST_F(CallTest, MusicTheUserStoppedDuringTheCallStaysStopped)
{
    music_.state = PlayerState::Playing;
    Start();
    Deliver(LINECALLSTATE_OFFERING, FirstCall);
    ASSERT_EQ(Music(), PlayerState::Paused);
    music_.state = PlayerState::Stopped;
    Deliver(LINECALLSTATE_DISCONNECTED, FirstCall);
    Advance(10000);
    EXPECT_EQ(Music(), PlayerState::Stopped);
    EXPECT_EQ(music_.toggles, 1);
}

TEST_F(CallTest, MusicTheUserPausedAgainDuringTheCallStaysPaused)
{
    music_.state = PlayerState::Playing;
    Start();
    Deliver(LINECALLSTATE_OFFERING, FirstCall);
    music_.TogglePlayPause(); // the user plays (a tap: a message)
    PostMessage(loop_.Window(), WM_USER, 0, 0);
    loop_.PumpPending();
    music_.TogglePlayPause(); // and pauses again
    Deliver(LINECALLSTATE_DISCONNECTED, FirstCall);
    Advance(10000);
    EXPECT_EQ(Music(), PlayerState::Paused);
    EXPECT_EQ(music_.toggles, 3);
}

// The end of a call has to undo what its offering did, whatever the media mode, or the music would
// stay paused.
TEST_F(CallTest, AnIncomingCallThatIsNoVoiceCallStillResumes)
{
    music_.state = PlayerState::Playing;
    Start();
    Deliver(LINECALLSTATE_OFFERING, DataCall); // offering does not look at the media mode
    EXPECT_EQ(Music(), PlayerState::Paused);
    Deliver(LINECALLSTATE_DISCONNECTED, DataCall);
    Advance(3000);
    EXPECT_EQ(Music(), PlayerState::Playing);
}

TEST_F(CallTest, InitialisationRetriesWhileTheServiceRestartsForAtMostFiveSeconds)
{
    struct Case {
        uint32_t reinitMs;
        uint32_t result;
        bool lines;
    };
    const Case cases[] = { { 1000, 0, true }, { 6000, LINEERR_REINIT, false } };
    for (const Case& c : cases) {
        SimLineService lines;
        lines.SetDeviceCount(1);
        lines.SetReinitUntil(GetTickCount() + c.reinitMs);
        // The first answer comes at once: the window goes on while the
        // attempts follow on a timer.
        StartWith(DeviceSetup {}, DeviceBackends { &power_, &lines, nullptr }, music_);
        EXPECT_EQ(lines.InitializeAttempts(), 1);
        EXPECT_FALSE(device_->Calls().Initialised());
        Advance(c.reinitMs + 1000);
        EXPECT_EQ(!device_->Calls().Lines().empty(), c.lines) << c.reinitMs;
        EXPECT_EQ(device_->Calls().Initialised(), c.lines);
        EXPECT_GE(lines.InitializeAttempts(), 20); // 50 ms apart, not a busy loop
        EXPECT_LE(lines.InitializeAttempts(), 102);
        const int attempts = lines.InitializeAttempts();
        Advance(10000);
        EXPECT_EQ(lines.InitializeAttempts(), attempts); // given up, or done
        device_.reset();
    }
}

TEST_F(CallTest, LinesThatFailAreSkippedAndTheOthersPacked)
{
    // Of devices 0 to 3, the first fails in negotiation and the third on opening, leaving 1 and 3
    // in a list without gaps.
    lines_.SetDeviceCount(4);
    lines_.FailNegotiation(0);
    lines_.FailOpen(2);
    Start();
    EXPECT_EQ(device_->Calls().Lines().size(), 2u);
    EXPECT_EQ(lines_.OpenLines().size(), 2u);
    device_->Shutdown();
    EXPECT_TRUE(lines_.OpenLines().empty());
    EXPECT_FALSE(lines_.Initialised());
}

// A device started without telephony and a handler whose service has no devices give the same
// error.
TEST_F(CallTest, WithoutTelephonyThereAreNoLines)
{
    music_.state = PlayerState::Playing;
    Start({}, true, false);
    EXPECT_FALSE(device_->Calls().Initialised());
    EXPECT_EQ(device_->Calls().OpenPhoneLines(u"Tolvo"), LINEERR_NODEVICE);
    lines_.SetDeviceCount(0);
    CallHandler handler(loop_, &lines_, calls_, false);
    EXPECT_EQ(handler.OpenPhoneLines(u"Tolvo"), LINEERR_NODEVICE);
    EXPECT_TRUE(handler.Lines().empty());
}

TEST_F(CallTest, CallRecordsAreBoundedAndClearedBeforeEachAsk)
{
    struct Case {
        const char* name;
        SimLineService::Call call;
        bool voice;
        int maxAsks;
    };
    // Each call lists its media mode, the record size it needs and how much that need grows
    // between asks. 4000 bytes fit on a second ask, 70000 exceed the limit and end after one, and
    // a need that keeps growing is dropped after three. The mode must match exactly, so voice
    // combined with another bit is not voice.
    const Case cases[] = {
        { "voice", { LINEMEDIAMODE_INTERACTIVEVOICE, CallInfoInitialSize, 0 }, true, 1 },
        { "data", { 0x8, CallInfoInitialSize, 0 }, false, 1 },
        { "voice, needs a bigger record", { LINEMEDIAMODE_INTERACTIVEVOICE, 4000, 0 }, true, 2 },
        { "asks for more than 64 KiB", { LINEMEDIAMODE_INTERACTIVEVOICE, 70000, 0 }, false, 1 },
        { "always asks for more", { LINEMEDIAMODE_INTERACTIVEVOICE, 2000, 1000 }, false, 3 },
        { "voice and mode bits", { LINEMEDIAMODE_INTERACTIVEVOICE | 0x8, CallInfoInitialSize, 0 }, false, 1 },
    };
    for (const Case& c : cases) {
        SimLineService lines;
        lines.SetCall(FirstCall, c.call);
        CallHandler handler(loop_, &lines, calls_, false);
        EXPECT_EQ(handler.IsVoiceCall(FirstCall), c.voice) << c.name;
        EXPECT_LE(lines.CallInfoAsks(), c.maxAsks) << c.name;
        EXPECT_LE(lines.LargestRecord(), CallInfoMaxSize) << c.name;
        // Comes after the counters are checked, so this lookup does not add to them.
        EXPECT_FALSE(handler.IsVoiceCall(999)) << "unknown call";
    }
}

TEST_F(CallTest, ChangedDevicesReopenTheLines)
{
    Start();
    lines_.SetDeviceCount(3);
    PostMessage(loop_.Window(), WM_LINE_DEVICES_CHANGED, 0, 0);
    Advance(200); // closed after 100 ms, open again 100 ms later
    EXPECT_EQ(device_->Calls().Lines().size(), 3u);
    EXPECT_EQ(lines_.OpenLines().size(), 3u);
}

} // namespace
