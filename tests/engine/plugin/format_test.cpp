// Decoder plug-ins built for the test: which ones the loader keeps (by what
// they export and return, and by where and how they lie on disk), and what
// the plug-in format makes of what a kept one returns.
#include "../EngineFixtures.h"
#include "../vorbis/vorbis_fake_client.h"

#include "engine/plugin/PluginDecoder.h"
#include "platform/Pcm.h"

#include <gtest/gtest.h>

#include <cstddef>

#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace tolvo {
namespace {

namespace fs = std::filesystem;

// Copies prebuilt test libraries into temporary folders, whose modes and file names the tests
// control, loads each folder as a PluginSet and checks what was kept. The value checks in the
// middle are called directly, without a library or folder. The playback tests put a PluginDecoder
// over a set and open items by path alone, as no item file is ever written. They expect a ramp of
// 8000 frames at 8000 Hz, so a lost, repeated or shifted frame shows up as a wrong sample.
const fs::path Built = TEST_PLUGIN_DIR;

// A plug-in folder of the test's own, mode 0755, holding copies of the named
// test plug-ins (mode 0644).
class PluginFolder {
public:
    // Sets the folder mode outright, whatever the umask left, because the loader takes nothing
    // from a folder that its group or others can write to. Each copy keeps its variant's name, so
    // the names a set reports can be compared with the variants asked for.
    explicit PluginFolder(const std::vector<std::string>& variants)
    {
        ::chmod(folder_.Path().c_str(), 0755);
        for (const std::string& variant : variants)
            Add(variant, variant + ".so");
    }
    // Gives the copy its own file name and mode, so one good library can stand in for several
    // files that differ only on disk. The mode is set after the copy, since chmod ignores the
    // umask and copy_file may bring the source's mode along.
    fs::path Add(const std::string& variant, const std::string& name, unsigned mode = 0644)
    {
        const fs::path target = folder_ / name;
        fs::copy_file(Built / (variant + ".so"), target, fs::copy_options::overwrite_existing);
        ::chmod(target.c_str(), mode);
        return target;
    }
    std::string Path() const { return folder_.Path().string(); }

private:
    // Numbers the folders within the process, tolvo-plugins-1 first. Several can be alive at once,
    // such as the fixture's folder and a test's own, and a shared name would mix their libraries.
    static std::string UniqueName()
    {
        static int count = 0;
        return "tolvo-plugins-" + std::to_string(++count);
    }
    test::TempFolder folder_ { UniqueName() };
};

// Lists the kept libraries in the set's own order, so a comparison checks the load order as well
// as the selection.
std::vector<std::string> Names(PluginSet& set)
{
    std::vector<std::string> names;
    for (size_t i = 0; i < set.Count(); ++i)
        names.push_back(set.At(i).Name());
    return names;
}

struct VariantCase {
    const char* variant;
    // Whether the loader keeps the library; a kept one may still have the files it opens refused.
    bool kept;
};

class PluginVariants : public ::testing::TestWithParam<VariantCase> {};

// A folder with one library must give exactly one report line, kept or not. The word "loaded" in
// it has to agree with the count, so the text for a refused library must not contain that word.
TEST_P(PluginVariants, KeptOnlyWhenTheInterfacePassesEveryCheck)
{
    const VariantCase c = GetParam();
    PluginFolder folder({ c.variant });
    std::vector<std::string> report;
    const auto set = PluginSet::Load(folder.Path(), &report);
    EXPECT_EQ(set->Count(), c.kept ? 1u : 0u);
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0].find("loaded") != std::string::npos, c.kept) << report[0];
}

// The variant doubles as the test's name, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Interface, PluginVariants,
    ::testing::Values(VariantCase { "good", true }, VariantCase { "wrong_version", false },
        VariantCase { "wrong_kind", false }, VariantCase { "null_decode", false }, VariantCase { "no_export", false },
        VariantCase { "null_record", false },
        // Kept, but every file they open is refused or clamped (below).
        VariantCase { "absurd_format", true }, VariantCase { "overlong_recorded", true }),
    [](const auto& test) { return std::string(test.param.variant); });

TEST(PluginLoading, EachLibraryOfAFolderIsItself)
{
    // Every library of one folder is told apart (a loader that named them
    // all alike would hand out the first one for each).
    PluginFolder folder({ "absurd_format", "good", "no_export", "overlong_recorded", "wrong_kind" });
    const auto set = PluginSet::Load(folder.Path());
    EXPECT_EQ(Names(*set), (std::vector<std::string> { "absurd_format.so", "good.so", "overlong_recorded.so" }));
    PluginDecoder decoder(set);
    OpenedItem item;
    // absurd_format comes first by name and its format is refused, so the open succeeds only if
    // the decoder goes on to a later library that really is a different one.
    EXPECT_TRUE(decoder.Open(test::DevicePath(folder.Path() + "/x.tst").c_str(), {}, item));
}

TEST(PluginLoading, OnlySafeRegularSoFilesInASafeFolder)
{
    {
        // Of the six entries only good.so may remain: the others are writable by the group (0664),
        // writable by others (0646), without the .so ending, a symlink, and a directory named like
        // a library.
        PluginFolder folder({ "good" });
        folder.Add("good", "b-writable.so", 0664);
        folder.Add("good", "c-world.so", 0646);
        folder.Add("good", "d-named.txt");
        fs::create_symlink(Built / "good.so", fs::path(folder.Path()) / "e-link.so");
        fs::create_directory(fs::path(folder.Path()) / "f-folder.so");
        const auto set = PluginSet::Load(folder.Path());
        EXPECT_EQ(Names(*set), std::vector<std::string> { "good.so" });
    }
    {
        PluginFolder folder({ "good" });
        ::chmod(folder.Path().c_str(), 0775); // group-writable: nothing in it is trusted
        EXPECT_EQ(PluginSet::Load(folder.Path())->Count(), 0u);
        ::chmod(folder.Path().c_str(), 0757);
        EXPECT_EQ(PluginSet::Load(folder.Path())->Count(), 0u);
        ::chmod(folder.Path().c_str(), 0755);
        // The same folder loads again once its mode is back, which shows that the mode alone
        // emptied the set before.
        EXPECT_EQ(PluginSet::Load(folder.Path())->Count(), 1u);
    }
    {
        // A symlink standing for the folder is not followed.
        PluginFolder folder({ "good" });
        const fs::path link = fs::path(folder.Path()).parent_path() / "tolvo-plugins-link";
        // Clears a link left by an interrupted run, as creating the symlink would throw if the
        // name were taken. Removing a symlink leaves the folder it points to alone.
        fs::remove(link);
        fs::create_directory_symlink(folder.Path(), link);
        EXPECT_EQ(PluginSet::Load(link.string())->Count(), 0u);
        fs::remove(link);
    }
    // A missing folder gives an empty set rather than a null pointer, so callers can use the
    // result directly.
    EXPECT_EQ(PluginSet::Load("/nonexistent/tolvo/plugins")->Count(), 0u);
    // Load order is the order of the names.
    PluginFolder ordered({});
    // Added in reverse, so the order of creation cannot pass for the order of names.
    ordered.Add("good", "zz.so");
    ordered.Add("good", "aa.so");
    EXPECT_EQ(Names(*PluginSet::Load(ordered.Path())), (std::vector<std::string> { "aa.so", "zz.so" }));
}

TEST(PluginChecks, ValuesAPluginReturns)
{
    // The rows sit on both sides of the limits: one or two channels, 1000 to 192000 Hz, and 8 or
    // 16 bits.
    const struct {
        TolvoPluginFormat format;
        bool valid;
    } formats[] = {
        { { 2, 44100, 16, 0, 1000 }, true },
        { { 1, 1000, 8, 0, 0 }, true },
        { { 2, 192000, 16, 0, 0 }, true },
        { { 0, 44100, 16, 0, 1000 }, false },
        { { 3, 44100, 16, 0, 1000 }, false },
        { { 2, 999, 16, 0, 1000 }, false },
        { { 2, 192001, 16, 0, 0 }, false },
        { { 2, 44100, 24, 0, 0 }, false },
        { { 2, 44100, 0, 0, 0 }, false },
        { { -1, -1, -1, -1, -1 }, false },
    };
    for (const auto& f : formats)
        EXPECT_EQ(ValidPluginFormat(f.format), f.valid)
            << f.format.channels << " " << f.format.sampleRate << " " << f.format.bitsPerSample;
    // Milliseconds times rate over 1000: the longest length a plug-in can state gives 2147483647 *
    // 192 frames, far beyond 32 bits. A negative length becomes 0.
    EXPECT_EQ(PluginFrames(INT32_MAX, 192000), int64_t { INT32_MAX } * 192);
    EXPECT_EQ(PluginFrames(-5, 44100), 0);
    EXPECT_EQ(PluginFrames(1000, 44100), 44100);
    // A length is cut to the buffer and then down to whole frames: 4095 bytes at 4 per frame leave
    // 1023 frames, or 4092 bytes.
    EXPECT_EQ(ClampRecorded(5000, 4096, 4), 4096u);
    EXPECT_EQ(ClampRecorded(4095, 4096, 4), 4092u);
    EXPECT_EQ(ClampRecorded(UINT32_MAX, 4096, 2), 4096u);
    EXPECT_EQ(ClampConsumed(5000, 4096), 4096u);
    EXPECT_EQ(ClampConsumed(10, 4096), 10u);
    EXPECT_FALSE(ValidDecoderInterface(nullptr));
}

// Only its address matters here: the test compares the pointer and does not call it.
int64_t NoFrames() { return -1; }

// The optional details: only what their size covers, a name that is text,
// extensions that are letters and digits (lower-cased, each once).
TEST(PluginChecks, DetailsArePartlyTrustedAndChecked)
{
    // Three survive: "FLAC" lower-cased, "fla" and "ogg". The empty entry, the two with
    // punctuation, the second "flac" and the 17-character one are dropped, and the null ends the
    // list.
    const char* const extensions[]
        = { "FLAC", "fla", "", "m4a.exe", "../x", "ogg", "flac", "toolongextension1", nullptr };
    TolvoDecoderDetails full {};
    full.size = sizeof full;
    full.name = "Test Format";
    full.extensions = extensions;
    full.OpenFileFrames = NoFrames;
    PluginDetails read = ReadPluginDetails(&full);
    EXPECT_EQ(read.formatName, "Test Format");
    EXPECT_EQ(read.extensions, (std::vector<std::string> { "flac", "fla", "ogg" }));
    EXPECT_EQ(read.openFileFrames, &NoFrames);

    // The copy still holds the function pointer, but the stated size stops just before it, so the
    // reader must go by the size and report null.
    TolvoDecoderDetails older = full; // a build that ends before OpenFileFrames
    older.size = offsetof(TolvoDecoderDetails, OpenFileFrames);
    read = ReadPluginDetails(&older);
    EXPECT_EQ(read.extensions.size(), 3u);
    EXPECT_EQ(read.openFileFrames, nullptr);

    // A name that is null, empty, has a control character, is not plain ASCII or is too long is
    // dropped, and the valid extensions go with it.
    for (const char* name : { static_cast<const char*>(nullptr), "", "Bad\nName", "Ääni",
             "a name much longer than thirty-one characters" }) {
        TolvoDecoderDetails bad = full;
        bad.name = name;
        EXPECT_TRUE(ReadPluginDetails(&bad).formatName.empty()) << (name ? name : "null");
        EXPECT_TRUE(ReadPluginDetails(&bad).extensions.empty());
    }
    // Four bytes cannot cover both the size field and the name pointer, so the name must not be
    // read.
    TolvoDecoderDetails tiny = full;
    tiny.size = 4;
    EXPECT_TRUE(ReadPluginDetails(&tiny).formatName.empty());
    EXPECT_TRUE(ReadPluginDetails(nullptr).formatName.empty());
}

// ---- The plug-in format ----------------------------------------------------

class PluginFormat : public ::testing::Test {
protected:
    std::u16string Item() const { return test::DevicePath(folder_.Path() + "/item.tst"); }

    // Plays from the current position, then rewinds, so the next call starts at the beginning
    // unless a Seek comes between. FlushHeld must run before pcm is read, or buffers the client
    // still holds would be missing from it.
    std::vector<uint8_t> Play(PluginDecoder& decoder, int& result, int32_t bufferBytes = 1000)
    {
        vorbistest::RecordingClient client(bufferBytes);
        EXPECT_TRUE(decoder.Begin());
        result = decoder.Loop(client);
        client.FlushHeld();
        decoder.End();
        decoder.Rewind();
        EXPECT_EQ(client.contractViolations, 0);
        return client.pcm;
    }

    PluginFolder folder_ { { "good", "absurd_format", "absurd_rate", "negative_duration", "overlong_recorded" } };
};

// Frame k of the ramp holds k in both channels.
void ExpectRamp(const std::vector<uint8_t>& pcm, int32_t firstFrame)
{
    ASSERT_EQ(pcm.size() % 4, 0u);
    // Four bytes a frame, two 16-bit channels. After a seek to frame 2000, 6000 frames or 24000
    // bytes must remain, the first holding 2000.
    ASSERT_EQ(static_cast<int32_t>(pcm.size() / 4), 8000 - firstFrame);
    for (size_t frame = 0; frame < pcm.size() / 4; ++frame) {
        ASSERT_EQ(ReadSample16(pcm.data() + frame * 4), static_cast<int16_t>(firstFrame + frame)) << frame;
        ASSERT_EQ(ReadSample16(pcm.data() + frame * 4 + 2), static_cast<int16_t>(firstFrame + frame)) << frame;
    }
}

TEST_F(PluginFormat, PlaysSeeksAndCutsWhatThePluginClaims)
{
    const struct {
        const char* variant;
        bool opens;
        int64_t totalFrames;
    } cases[] = {
        { "good", true, 8000 }, { "absurd_format", false, 0 }, // six channels: refused
        { "absurd_rate", false, 0 }, // 500 kHz: refused
        { "negative_duration", true, 0 }, // length unknown
        { "overlong_recorded", true, 8000 } // lengths cut to the buffer, whole frames
    };
    for (const auto& c : cases) {
        // Each variant is alone in its folder, so no other library can take the item that this one
        // refuses.
        PluginFolder only({ c.variant });
        PluginDecoder decoder(PluginSet::Load(only.Path()));
        OpenedItem item;
        ASSERT_EQ(decoder.Open(Item().c_str(), {}, item), c.opens) << c.variant;
        if (!c.opens)
            continue;
        // For negative_duration the total is 0 and yet all 8000 frames play below: 0 means an
        // unknown length, not an empty item.
        EXPECT_EQ(item.totalFrames, c.totalFrames) << c.variant;
        EXPECT_EQ(item.format.channels, 2);
        EXPECT_EQ(item.format.sampleRate, 8000);
        int result = -1;
        ExpectRamp(Play(decoder, result), 0);
        EXPECT_EQ(result, LoopEnded);
        int64_t frame = -1;
        ASSERT_TRUE(decoder.Seek(250, frame));
        // 250 ms at 8000 Hz is frame 2000.
        EXPECT_EQ(frame, 2000);
        ExpectRamp(Play(decoder, result), 2000);
        decoder.Close();
    }
}

TEST_F(PluginFormat, TagsAreCutAndTerminated)
{
    PluginDecoder decoder(PluginSet::Load(folder_.Path()));
    OpenedItem item;
    ASSERT_TRUE(decoder.Open(Item().c_str(), {}, item));
    TrackInfo info;
    ASSERT_TRUE(decoder.OpenedTags(info));
    // The conversion reads up to the terminator, so a tag left unterminated would not compare
    // equal to exactly 254 letters.
    EXPECT_EQ(std::u16string(info.title), std::u16string(254, u'T'));
    EXPECT_EQ(std::u16string(info.artist), std::u16string(254, u'A'));
    EXPECT_EQ(std::u16string(info.album), std::u16string(254, u'L'));
    TrackInfo fileInfo;
    auto set = PluginSet::Load(folder_.Path());
    ASSERT_TRUE(PluginFileTags(*set, Item().c_str(), fileInfo));
    EXPECT_EQ(std::u16string(fileInfo.album), std::u16string(254, u'L'));
    // Only the extension differs from the item read above, so it alone decides that no plug-in
    // takes this path.
    EXPECT_FALSE(PluginFileTags(*set, test::DevicePath(folder_.Path() + "/item.mp3").c_str(), fileInfo));
    EXPECT_TRUE(PluginCanDecode(*set, Item().c_str()));
}

TEST_F(PluginFormat, OneFileAtATimePerPlugin)
{
    // Two players share the libraries; the interface has no instance, so the
    // second cannot open a file in a plug-in that has one open.
    auto set = PluginSet::Load(PluginFolder({ "good" }).Path());
    PluginDecoder first(set);
    PluginDecoder second(set);
    OpenedItem item;
    ASSERT_TRUE(first.Open(Item().c_str(), {}, item));
    EXPECT_FALSE(second.Open(Item().c_str(), {}, item));
    // Closing the first decoder is what frees the plug-in; the same open then succeeds in the
    // second.
    first.Close();
    EXPECT_TRUE(second.Open(Item().c_str(), {}, item));
}

} // namespace
} // namespace tolvo
