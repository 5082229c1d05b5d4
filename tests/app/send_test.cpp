/*
 * Checks the send command from its words to its exit code. ParseSendCommand turns a word list into
 * control records or an error text, and RunSend takes the same words with a socket path and
 * returns an exit code. The accepted records also go through IsAcceptedControlRecord, so sender
 * and receiver cannot drift apart unnoticed. No player runs here: the paths given to RunSend
 * cannot be reached, which leaves its failure codes to tell apart.
 */
#include "app/Send.h"

#include <gtest/gtest.h>

using namespace tolvo;

namespace {

std::vector<std::string> Words(std::initializer_list<const char*> words) { return { words.begin(), words.end() }; }

TEST(SendCommand, MapsEachCommandToItsRecord)
{
    struct Case {
        std::vector<std::string> words;
        ControlRecord record;
    };
    // The two switches differ in their "on" value: bluetooth sends 1, wifi sends 2. A battery
    // command without a power word gives the same last value, 0, as one with "battery"; "ac" gives
    // 1.
    const Case cases[] = {
        { Words({ "play-pause" }), { WM_COMMAND, 101, 0 } },
        { Words({ "next" }), { WM_COMMAND, 102, 0 } },
        { Words({ "previous" }), { WM_COMMAND, 103, 0 } },
        { Words({ "quit" }), { WM_CLOSE, 0, 0 } },
        { Words({ "show" }), { WM_SHOWWINDOW, 1, 0 } },
        { Words({ "battery", "80" }), { 0x8003, 80, 0 } },
        { Words({ "battery", "100", "ac" }), { 0x8003, 100, 1 } },
        { Words({ "battery", "5", "battery" }), { 0x8003, 5, 0 } },
        { Words({ "signal", "255" }), { 0x800A, 255, 0 } },
        { Words({ "operator" }), { 0x8013, 0, 0 } },
        { Words({ "profile" }), { 0x801E, 0, 0 } },
        { Words({ "bluetooth", "on" }), { 0x801F, 1, 0 } },
        { Words({ "bluetooth", "off" }), { 0x801F, 0, 0 } },
        { Words({ "wifi", "on" }), { 0x8020, 2, 0 } },
        { Words({ "wifi", "0" }), { 0x8020, 0, 0 } },
    };
    for (const Case& c : cases) {
        std::vector<ControlRecord> records;
        std::string error;
        ASSERT_TRUE(ParseSendCommand(c.words, records, error)) << c.words[0] << ": " << error;
        // Must stop the test on a mismatch, because the next lines index records[0].
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0], c.record) << c.words[0];
        EXPECT_TRUE(IsAcceptedControlRecord(records[0])) << c.words[0]; // the server takes what we send
    }
}

TEST(SendCommand, RefusesBadCommandsWithAReason)
{
    // The numbers sit one step outside their ranges: 101 and -1 for battery, 256 for signal, whose
    // 255 is accepted above.
    const std::vector<std::string> cases[] = {
        {},
        Words({ "dance" }),
        Words({ "next", "extra" }),
        Words({ "battery" }),
        Words({ "battery", "101" }),
        Words({ "battery", "-1" }),
        Words({ "battery", "50", "solar" }),
        Words({ "battery", "5x" }),
        Words({ "signal", "256" }),
        Words({ "signal" }),
        Words({ "wifi", "maybe" }),
        Words({ "bluetooth" }),
    };
    for (const std::vector<std::string>& words : cases) {
        std::vector<ControlRecord> records;
        std::string error;
        EXPECT_FALSE(ParseSendCommand(words, records, error)) << (words.empty() ? "" : words[0]);
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(records.empty());
    }
}

TEST(SendCommand, ExitCodesTellUsageFromNoPlayer)
{
    const std::string nowhere = "/nonexistent-folder/tolvo/ctl";
    EXPECT_EQ(RunSend(Words({ "next" }), nowhere), SendExitNoPlayer);
    // The player is just as absent here, so a bad word must win over the missing player.
    EXPECT_EQ(RunSend(Words({ "nonsense" }), nowhere), SendExitUsage);
}

// A socket path no address can hold is named as such, not as a missing player.
TEST(SendCommand, APathTooLongForASocketIsNamed)
{
    const std::string tooLong = "/run/user/" + std::string(120, 'x') + "/tolvo/ctl";
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunSend(Words({ "next" }), tooLong), SendExitNoPlayer);
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(), "tolvo: no player can listen at " + tooLong + " (path too long)\n");
}

} // namespace
