// The decode thread on its own, over a host of the test's own instead of a
// Player: what it asks of the format (Begin, End and Rewind once a run,
// Produce) and what it reports (states, the cause of an error).

#include "engine/DecodeThread.h"

#include "audio/WaveOutput.h"
#include "platform/sim/WaveOutSim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace tolvo {
namespace {

// A format whose Begin and first Produce results the test sets, counting
// every call. A source that stops asks for the stop from its Produce, as a
// Stop on another thread would.
class ScriptedSource final : public SourceDecoder {
public:
    bool Open(const char16_t*, const OpenOptions&, OpenedItem&) override { return true; }
    bool Begin() override
    {
        ++begins;
        return beginResult;
    }
    void End() override { ++ends; }
    bool Seek(int64_t, int64_t&) override { return false; }
    Produced Produce(PcmSpace, int32_t& written, PlaybackFailure& reported) override
    {
        ++produces;
        written = 0;
        if (result == Produced::More && stop != nullptr)
            *stop = true;
        if (failure != PlaybackFailure::None)
            reported = failure;
        return result;
    }
    void Rewind() override { ++rewinds; }
    void Close() override {}

    bool beginResult = true;
    Produced result = Produced::More; // More: a stop follows
    PlaybackFailure failure = PlaybackFailure::None;
    std::atomic<bool>* stop = nullptr;
    int begins = 0;
    int ends = 0;
    int produces = 0;
    int rewinds = 0;
};

// The host: the simulated device, default settings, and a record of reports.
class RecordingHost final : public DecodeHost {
public:
    RecordingHost()
        : output_(WaveOutput::Create(device))
    {
    }

    CountedLock& DecodeLock() override { return decodeLock_; }
    CountedLock& ResumeLock() override { return resumeLock_; }
    WaveOutput& Output() override { return *output_; }
    PlaybackFlags& Flags() override { return flags_; }
    OutputConfig Config() override { return {}; }
    bool PreampOn() override { return false; }
    int32_t PreampGain() const override { return 256; }
    int32_t DrainStallMs() override { return 0; }
    PlayerState State() override { return state_; }
    void ChangeState(PlayerState state, bool failed) override
    {
        state_ = state;
        states.push_back(state);
        lastFailed = failed;
    }
    void PostLevels(int32_t, int32_t) override {}
    void RunFinished(PlaybackFailure reported) override
    {
        failure = reported;
        ++finished;
    }

    SimWaveOutDevice device;
    std::vector<PlayerState> states;
    std::optional<bool> lastFailed;
    PlaybackFailure failure = PlaybackFailure::None;
    int finished = 0;

private:
    std::unique_ptr<WaveOutput> output_;
    CountedLock decodeLock_;
    CountedLock resumeLock_;
    PlaybackFlags flags_;
    // Not entered in states, so the first entry there comes from the run itself.
    PlayerState state_ = PlayerState::Stopped;
};

TEST(DecodeThreadAlone, EachRunBeginsAndEndsItsFormatOnceAndNamesTheCause)
{
    struct Case {
        const char* what;
        bool device = true;
        bool begins = true;
        Produced result = Produced::More;
        PlaybackFailure reported = PlaybackFailure::None;
        PlaybackFailure expected = PlaybackFailure::None;
        int expectedBegins = 1;
        int expectedEnds = 1;
        int expectedProduces = 1;
    };
    const Case cases[] = {
        { "stopped", true, true, Produced::More, PlaybackFailure::None, PlaybackFailure::None, 1, 1, 1 },
        { "read error", true, true, Produced::Failed, PlaybackFailure::Read, PlaybackFailure::Read, 1, 1, 1 },
        { "error without a cause", true, true, Produced::Failed, PlaybackFailure::None, PlaybackFailure::Decode, 1, 1,
            1 },
        { "format change", true, true, Produced::Failed, PlaybackFailure::FormatChange, PlaybackFailure::FormatChange,
            1, 1, 1 },
        { "no decoder", true, false, Produced::More, PlaybackFailure::None, PlaybackFailure::Start, 1, 0, 0 },
        { "no device", false, true, Produced::More, PlaybackFailure::None, PlaybackFailure::OutputOpen, 0, 0, 0 },
    };
    for (const Case& c : cases) {
        RecordingHost host;
        host.device.SetDeviceCount(c.device ? 1 : 0);
        ScriptedSource source;
        source.beginResult = c.begins;
        source.result = c.result;
        source.failure = c.reported;
        source.stop = &host.Flags().stopRequested;
        DecodeItem item { SourceKind::Mp3, &source, 2, 44100, 16, 44100 };
        DecodeThread(host, item).Run();

        EXPECT_EQ(source.begins, c.expectedBegins) << c.what;
        EXPECT_EQ(source.ends, c.expectedEnds) << c.what;
        EXPECT_EQ(source.produces, c.expectedProduces) << c.what;
        EXPECT_EQ(source.rewinds, 1) << c.what; // every run leaves the item at its start
        EXPECT_EQ(host.finished, 1) << c.what;
        EXPECT_EQ(host.failure, c.expected) << c.what;
        ASSERT_FALSE(host.states.empty()) << c.what;
        EXPECT_EQ(host.states.front(), PlayerState::Starting) << c.what;
        EXPECT_EQ(host.states.back(), PlayerState::Stopped) << c.what;
        EXPECT_EQ(host.lastFailed, c.expected != PlaybackFailure::None) << c.what;
    }
}

} // namespace
} // namespace tolvo
