// The display output: opening the paths in order, the axis normalisation,
// presenting through the frame's own steps, suspend and resume.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "display_test_fixture.h"
#include "graphics/DisplayOutput.h"

namespace tolvo {
namespace {

using test::DenseFrame;
using test::FakeDisplayService;

// The steps are distances in bytes between neighbouring pixels, so a width of 5 with steps 2 and
// 10 has no padding. A negative x step means that raw x runs towards lower addresses.
MemoryFrameConfig Frame(int32_t w, int32_t h, int32_t xStep, int32_t yStep, int32_t format = RawFormat565)
{
    MemoryFrameConfig c;
    c.width = w;
    c.height = h;
    c.xStep = xStep;
    c.yStep = yStep;
    c.format = format;
    return c;
}

TEST(DisplayPathOrder, PreferredFirstUnlessTheModelWantsTheRawFrame)
{
    // The name must match whole, but the case of its letters does not matter: "KAISER" matches,
    // "Kaiser " and "Kaiser2" do not. A match puts path 1 first and even accepts the preferred
    // value 0, which is refused without one.
    struct Case {
        int preferred;
        const char* oem;
        int ok, first, second;
    } cases[] = {
        { 2, "", 1, 2, 1 },
        { 1, "", 1, 1, 2 },
        { 2, "Kaiser", 1, 1, 2 },
        { 2, "KAISER", 1, 1, 2 },
        { 2, "kaiser", 1, 1, 2 },
        { 2, "p3050", 1, 1, 2 },
        { 2, "Polaris", 1, 1, 2 },
        { 2, "tita100", 1, 1, 2 },
        { 2, "VOGU100", 1, 1, 2 },
        { 2, "Niki100", 1, 1, 2 },
        { 2, "Kaiser ", 1, 2, 1 },
        { 2, "Kaiser2", 1, 2, 1 },
        { 0, "", 0, 0, 0 },
        { 3, "", 0, 0, 0 },
        { 0, "Kaiser", 1, 1, 2 },
    };
    for (const Case& c : cases) {
        int order[2] = {};
        EXPECT_EQ(DisplayPathOrder(c.preferred, c.oem, order), c.ok) << c.preferred << " " << c.oem;
        // The order is compared just for accepted values; a refused one has no order to hold to.
        if (c.ok) {
            EXPECT_EQ(order[0], c.first) << c.preferred << " " << c.oem;
            EXPECT_EQ(order[1], c.second) << c.preferred << " " << c.oem;
        }
    }
}

TEST(DisplayOutput, OpensThePreferredPathThenTheOther)
{
    struct Case {
        const char* what;
        bool memoryFrame, sdlFrame;
        int32_t memoryFormat;
        const char* oem;
        int preferred;
        int result, path;
        // The paths asked of the service, in order. The search stops at the first that works, and
        // a bad preferred value ends it before a path is asked for.
        std::vector<int> tried;
    } cases[] = {
        { "preferred works", true, true, RawFormat565, "", 2, 1, 2, { 2 } },
        { "preferred missing", true, false, RawFormat565, "", 2, 1, 1, { 2, 1 } },
        { "model forces the raw frame", true, true, RawFormat565, "kAiSeR", 2, 1, 1, { 1 } },
        { "raw frame in another format", true, true, 3, "", 1, 1, 2, { 1, 2 } },
        { "5-5-5 is accepted", true, false, RawFormat555, "", 1, 1, 1, { 1 } },
        { "preferred frame unreachable", true, true, 0, "", 1, 1, 2, { 1, 2 } },
        { "neither", false, false, RawFormat565, "", 2, 0, 0, { 2, 1 } },
        { "bad path value", true, true, RawFormat565, "", 7, 0, 0, {} },
    };
    for (const Case& c : cases) {
        FakeDisplayService service;
        service.oemText = c.oem;
        MemoryFrameConfig memory = DenseFrame(4, 3);
        memory.format = c.memoryFormat;
        if (c.memoryFrame) {
            // A case with format 0 still gets a real format, so that the failing lock is the one
            // reason for passing the frame over.
            memory.format = c.memoryFormat ? c.memoryFormat : RawFormat565;
            auto frame = MemoryFrame::Create(memory);
            frame->SetAvailable(c.memoryFormat != 0); // format 0 here: a frame whose lock fails
            service.SetFrame(DisplayPathMemory, frame);
        }
        // The two frames differ in size, 4 x 3 and 6 x 5, so the width and the byte count below
        // tell which path was opened.
        if (c.sdlFrame)
            service.SetFrame(DisplayPathSdl, MemoryFrame::Create(DenseFrame(6, 5)));
        DisplayOutput output(service);
        EXPECT_EQ(output.Open(c.preferred), c.result) << c.what;
        EXPECT_EQ(output.Path(), c.path) << c.what;
        EXPECT_EQ(service.tried, c.tried) << c.what;
        if (c.result) {
            EXPECT_EQ(output.FrameWidth(), c.path == 1 ? 4 : 6) << c.what;
            // Two bytes a pixel: 4 * 3 * 2 = 24 and 6 * 5 * 2 = 60.
            EXPECT_EQ(output.BackBufferBytes(), c.path == 1 ? 24u : 60u) << c.what;
            // When the second path opens, the failure of the first must not stay behind as an
            // error.
            EXPECT_EQ(output.ErrorCode(), DisplayErrorNone) << c.what;
        } else {
            EXPECT_EQ(output.ErrorCode(), DisplayErrorNoAccess) << c.what;
            EXPECT_EQ(output.Present(), 0) << c.what;
        }
    }
}

TEST(DisplayOutput, NormalisesANegativeXStep)
{
    // 240 x 320 with raw x step -640 and y step 2: W = 320, H = 240, steps 2
    // and 640, the frame address moved back by 640 x 239 bytes.
    FakeDisplayService service;
    // Neighbouring raw columns are 640 bytes apart, which is 320 pixels of 2 bytes. A raw column
    // is therefore one unbroken run in memory and becomes a row of the frame.
    auto frame = MemoryFrame::Create(Frame(240, 320, -640, 2));
    ASSERT_TRUE(frame);
    service.SetFrame(DisplayPathMemory, frame);
    DisplayOutput output(service);
    ASSERT_EQ(output.Open(DisplayPathMemory), 1);
    EXPECT_EQ(output.FrameWidth(), 320);
    EXPECT_EQ(output.FrameHeight(), 240);
    EXPECT_EQ(output.OpenedLayout().xStep, 2);
    EXPECT_EQ(output.OpenedLayout().yStep, 640);
    // The raw origin is the pixel with the highest column address. Frame row 0 is raw column 239,
    // which lies 239 steps of 640 bytes lower.
    EXPECT_EQ(output.OpenedRawFrame().origin - output.OpenedLayout().origin, 640 * 239);

    // Frame pixel (x, y) is raw pixel (239 - y, x); (0, 0) is raw (239, 0).
    for (int32_t y = 0; y < 240; ++y)
        for (int32_t x = 0; x < 320; ++x)
            output.BackBuffer()[y * 320 + x] = static_cast<Pixel>(y * 320 + x);
    ASSERT_EQ(output.Present(), 1);
    EXPECT_EQ(frame->RawPixel(239, 0), 0);
    // A sample of rows and columns is enough to show a wrong turn. The expected value wraps at
    // 65536 just as the written one did, since the frame has 76800 pixels.
    for (int32_t y = 0; y < 240; y += 7)
        for (int32_t x = 0; x < 320; x += 3)
            ASSERT_EQ(frame->RawPixel(239 - y, x), static_cast<Pixel>(y * 320 + x)) << x << "," << y;
}

TEST(NormaliseFrame, RefusesStepsThatStayUnusable)
{
    uint8_t memory[64] = {};
    // Exchanging the axes turns { -8, 2 } into steps 2 and 8. { 2, -8 } and { -8, -2 } would keep
    // a negative step, and a zero step stays zero. { -1, 2 } would put rows 1 byte apart, less
    // than one pixel.
    struct Case {
        int32_t xStep, yStep;
        int ok;
    } cases[] = { { 2, 8, 1 }, { -8, 2, 1 }, { 2, -8, 0 }, { -8, -2, 0 }, { 0, 8, 0 }, { 2, 0, 0 }, { -1, 2, 0 } };
    for (const Case& c : cases) {
        RawFrame raw;
        // Set in the middle so that there is memory below it: for steps -8 and 2 the origin moves
        // back 3 * 8 = 24 bytes and stays inside the array.
        raw.origin = memory + 32;
        raw.width = 4;
        raw.height = 4;
        raw.xStep = c.xStep;
        raw.yStep = c.yStep;
        FrameLayout layout;
        EXPECT_EQ(NormaliseFrame(raw, layout), c.ok) << c.xStep << "," << c.yStep;
    }
}

TEST(DisplayOutput, PresentsRowByRowThroughTheRealSteps)
{
    // The same 5 x 3 picture goes through four memory layouts. A row needs 10 bytes when dense; a
    // y step of 16 leaves 6 spare bytes, and an x step of 4 leaves 2 after each pixel.
    struct Case {
        const char* what;
        MemoryFrameConfig config;
    } cases[] = {
        { "dense", Frame(5, 3, 2, 10) },
        { "padded rows", Frame(5, 3, 2, 16) },
        { "spaced pixels", Frame(5, 3, 4, 24) },
        { "5-5-5", Frame(5, 3, 2, 12, RawFormat555) },
    };
    for (const Case& c : cases) {
        FakeDisplayService service;
        auto frame = MemoryFrame::Create(c.config);
        // Marks the memory before the present. The count at the end relies on no drawn pixel
        // containing a 0xEE byte in either format, so check this when changing the colours below.
        frame->FillBytes(0xEE);
        service.SetFrame(DisplayPathMemory, frame);
        DisplayOutput output(service);
        ASSERT_EQ(output.Open(DisplayPathMemory), 1) << c.what;
        // The back buffer is dense whatever the padding of the raw frame: 5 * 3 * 2 bytes.
        ASSERT_EQ(output.BackBufferBytes(), 30u);
        for (int32_t i = 0; i < 15; ++i) {
            EXPECT_EQ(output.BackBuffer()[i], 0) << "the back buffer starts black";
            output.BackBuffer()[i] = static_cast<Pixel>(0xF81F + i * 0x0821);
        }
        ASSERT_EQ(output.Present(), 1) << c.what;
        EXPECT_EQ(frame->ShownCount(), 1);
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 5; ++x) {
                Pixel p = static_cast<Pixel>(0xF81F + (y * 5 + x) * 0x0821);
                // Red and green move down one bit, green loses its lowest bit and blue stays:
                // 0xF81F becomes 0x7C1F.
                if (c.config.format == RawFormat555)
                    p = static_cast<Pixel>(((p >> 1) & 0x7FE0) | (p & 0x1F));
                EXPECT_EQ(frame->RawPixel(x, y), p) << c.what << " " << x << "," << y;
            }
        // Bytes between rows and pixels are not the frame's and stay as they were.
        size_t untouched = 0;
        for (uint8_t b : frame->Bytes())
            untouched += b == 0xEE;
        // The 30 bytes are the 15 pixels that were written.
        EXPECT_EQ(untouched, frame->Bytes().size() - 30) << c.what;
    }
}

// Only the rows that differ from the frame on screen are copied and shown
// (as one band from the first to the last); an unchanged frame is not
// presented at all.
TEST(DisplayOutput, PresentsOnlyTheRowsThatChanged)
{
    struct Change {
        int32_t x, y;
    };
    struct Case {
        const char* what;
        MemoryFrameConfig config;
        std::vector<Change> changes;
        // Position, then size. For "two rows apart" the band is rows 1 to 3, hence a height of 3.
        // For "turned", frame rows 1 and 2 are raw columns 3 and 2, hence x = 2, width 2 and the
        // full height of 6.
        FrameRect shown; // in raw pixels; empty: nothing presented
    } cases[] = {
        { "nothing changed", Frame(6, 5, 2, 12), {}, {} },
        { "one pixel", Frame(6, 5, 2, 12), { { 2, 1 } }, { 0, 1, 6, 1 } },
        { "two rows apart", Frame(6, 5, 2, 16), { { 4, 1 }, { 0, 3 } }, { 0, 1, 6, 3 } },
        { "the last row", Frame(6, 5, 2, 12), { { 5, 4 } }, { 0, 4, 6, 1 } },
        { "5-5-5", Frame(6, 5, 2, 12, RawFormat555), { { 1, 2 } }, { 0, 2, 6, 1 } },
        // Raw 5 x 6 with the memory against the x axis: frame row y is raw column 4 - y.
        { "turned", Frame(5, 6, -12, 2), { { 3, 1 }, { 0, 2 } }, { 2, 0, 2, 6 } },
    };
    for (const Case& c : cases) {
        FakeDisplayService service;
        auto frame = MemoryFrame::Create(c.config);
        service.SetFrame(DisplayPathMemory, frame);
        DisplayOutput output(service);
        ASSERT_EQ(output.Open(DisplayPathMemory), 1) << c.what;
        // True of the turned case as well, whose raw width is 5. The lambda and the loops below
        // count on rows of 6 pixels.
        ASSERT_EQ(output.FrameWidth(), 6) << c.what;
        auto at = [&](int32_t x, int32_t y) -> Pixel& { return output.BackBuffer()[y * 6 + x]; };
        // Gives 0x4208 to 0x4225, so setting a pixel to 0xFFFF below is sure to change it.
        for (int32_t i = 0; i < 30; ++i)
            output.BackBuffer()[i] = static_cast<Pixel>(0x4208 + i);
        ASSERT_EQ(output.Present(), 1) << c.what;
        EXPECT_EQ(frame->ShownCount(), 1) << c.what;
        EXPECT_EQ(frame->LastShown(), (FrameRect { 0, 0, c.config.width, c.config.height })) << "the first is whole";

        // Marks in the frame show which pixels the next present writes.
        frame->FillBytes(0xEE);
        for (const Change& change : c.changes)
            at(change.x, change.y) = 0xFFFF;
        // An unchanged frame also returns 1; LastPresentChanged tells the two outcomes apart.
        ASSERT_EQ(output.Present(), 1) << c.what;
        EXPECT_EQ(output.LastPresentChanged(), !c.shown.Empty()) << c.what;
        EXPECT_EQ(frame->ShownCount(), c.shown.Empty() ? 1 : 2) << c.what;
        if (!c.shown.Empty()) {
            EXPECT_EQ(frame->LastShown(), c.shown) << c.what;
        }
        for (int32_t y = 0; y < 5; ++y) {
            const bool changedRow
                = std::any_of(c.changes.begin(), c.changes.end(), [y](Change ch) { return ch.y == y; });
            for (int32_t x = 0; x < 6; ++x) {
                const int32_t rawX = c.config.xStep < 0 ? 4 - y : x;
                const int32_t rawY = c.config.xStep < 0 ? x : y;
                // Row 2 of "two rows apart" lies inside the shown band and is still expected to
                // keep its marks, because unchanged rows are not copied.
                Pixel expected = changedRow ? at(x, y) : Pixel(0xEEEE);
                // The marks are raw bytes that no present has written, so the conversion applies
                // to copied rows alone.
                if (changedRow && c.config.format == RawFormat555)
                    expected = static_cast<Pixel>(((expected >> 1) & 0x7FE0) | (expected & 0x1F));
                EXPECT_EQ(frame->RawPixel(rawX, rawY), expected) << c.what << " " << x << "," << y;
            }
        }
        // Presenting the same frame again shows nothing.
        ASSERT_EQ(output.Present(), 1) << c.what;
        EXPECT_FALSE(output.LastPresentChanged()) << c.what;
        EXPECT_EQ(frame->ShownCount(), c.shown.Empty() ? 1 : 2) << c.what;
    }
}

TEST(DisplayOutput, RepaintShowsTheLastPresentedFrameWholeAndResumeStartsAfresh)
{
    FakeDisplayService service;
    auto frame = MemoryFrame::Create(DenseFrame(4, 3));
    service.SetFrame(DisplayPathMemory, frame);
    DisplayOutput output(service);
    ASSERT_EQ(output.Open(DisplayPathMemory), 1);
    std::fill_n(output.BackBuffer(), 12, Pixel(0x1111));
    ASSERT_EQ(output.Present(), 1);

    // A frame composed but not presented yet is not what the window lost.
    std::fill_n(output.BackBuffer(), 12, Pixel(0x2222));
    // Wiped so that each pixel checked below must have been written by Repaint, from the presented
    // 0x1111 and not from the 0x2222 in the back buffer.
    frame->FillBytes(0);
    ASSERT_EQ(output.Repaint(), 1);
    EXPECT_EQ(frame->ShownCount(), 2);
    EXPECT_EQ(frame->LastShown(), (FrameRect { 0, 0, 4, 3 }));
    for (int32_t i = 0; i < 12; ++i)
        ASSERT_EQ(frame->RawPixel(i % 4, i / 4), 0x1111) << i;

    output.Suspend();
    EXPECT_EQ(output.Repaint(), 0);
    EXPECT_EQ(output.ErrorCode(), DisplayErrorSuspended);
    // While in the background others draw on the screen; the first frame
    // after resuming is shown whole although only one row differs.
    frame->FillBytes(0x55);
    // The back buffer now equals the last presented frame except at index 5, which is (1, 1) in
    // rows of 4. A comparison by rows would copy row 1 alone and leave the 0x55 bytes in the
    // others.
    std::fill_n(output.BackBuffer(), 12, Pixel(0x1111));
    output.BackBuffer()[5] = 0x3333;
    output.Resume();
    ASSERT_EQ(output.Present(), 1);
    // One for the first present, one for the repaint and one for this present; the refused repaint
    // adds none.
    EXPECT_EQ(frame->ShownCount(), 3);
    EXPECT_EQ(frame->LastShown(), (FrameRect { 0, 0, 4, 3 }));
    EXPECT_EQ(frame->RawPixel(0, 0), 0x1111);
    EXPECT_EQ(frame->RawPixel(1, 1), 0x3333);
}

TEST(DisplayOutput, SuspendStopsPresentingAndGivesTheKeysBack)
{
    FakeDisplayService service;
    auto frame = MemoryFrame::Create(DenseFrame(4, 4));
    service.SetFrame(DisplayPathMemory, frame);
    DisplayOutput output(service);
    ASSERT_EQ(output.Open(DisplayPathMemory), 1);
    // Opening takes the keys without a separate call. Suspend, Resume and Close are then followed
    // through this flag.
    EXPECT_TRUE(frame->KeysGrabbed());
    EXPECT_EQ(output.BeginDraw(), 1);
    EXPECT_EQ(output.EndDraw(), 1);

    frame->FillBytes(0x77);
    std::fill_n(output.BackBuffer(), 16, Pixel(0x1234));
    output.Suspend();
    EXPECT_TRUE(output.Suspended());
    EXPECT_FALSE(frame->KeysGrabbed());
    EXPECT_EQ(output.Present(), 0);
    EXPECT_EQ(output.ErrorCode(), DisplayErrorSuspended);
    // Neither the BeginDraw and EndDraw pair nor the refused present has shown anything.
    EXPECT_EQ(frame->ShownCount(), 0);
    for (uint8_t b : frame->Bytes())
        ASSERT_EQ(b, 0x77);
    // Cleared before each of the next calls, so that the code found afterwards was set by that
    // call.
    output.SetErrorCode(0);
    EXPECT_EQ(output.BeginDraw(), 0);
    EXPECT_EQ(output.ErrorCode(), DisplayErrorSuspended);
    output.SetErrorCode(0);
    EXPECT_EQ(output.EndDraw(), 0);
    EXPECT_EQ(output.ErrorCode(), DisplayErrorSuspended);

    output.Resume();
    EXPECT_TRUE(frame->KeysGrabbed());
    EXPECT_EQ(output.Present(), 1);
    // The pixels were drawn before the suspension, so the back buffer has to survive it.
    EXPECT_EQ(frame->RawPixel(3, 3), 0x1234);

    // After closing, BackBuffer returns null and Present returns 0, so a caller has to open the
    // output again before drawing.
    output.Close();
    EXPECT_FALSE(frame->KeysGrabbed());
    EXPECT_FALSE(output.IsOpen());
    EXPECT_EQ(output.BackBuffer(), nullptr);
    EXPECT_EQ(output.Present(), 0);
}

TEST(DisplayOutput, PresentFailsWhenTheFrameCannotBeReached)
{
    FakeDisplayService service;
    auto frame = MemoryFrame::Create(DenseFrame(4, 4));
    service.SetFrame(DisplayPathMemory, frame);
    DisplayOutput output(service);
    ASSERT_EQ(output.Open(DisplayPathMemory), 1);
    // The frame goes away after a successful open. The failure must not last: once the frame is
    // back, the same output presents without being reopened, and no lock is left held.
    frame->SetAvailable(false);
    EXPECT_EQ(output.Present(), 0);
    EXPECT_EQ(frame->ShownCount(), 0);
    frame->SetAvailable(true);
    EXPECT_EQ(output.Present(), 1);
    EXPECT_FALSE(frame->Locked());
}

// A backend whose frame description the test changes between locks.
class ChangingBackend final : public DisplayBackend {
public:
    // Keeps a pointer to the description and does not own it. The description lives in the
    // service, so the service must outlive the backend.
    explicit ChangingBackend(RawFrame* frame)
        : frame_(frame)
    {
    }
    // Copies the description as it stands at this moment, so an edit made by the test takes effect
    // at the next lock.
    int Lock(RawFrame& raw) override
    {
        raw = *frame_;
        return 1;
    }
    void Unlock(const FrameRect& written) override { shown_ += !written.Empty(); }
    void GrabKeys(bool) override {}
    int SaveShownPng(const std::string&) override { return 0; }

private:
    RawFrame* frame_;
    int shown_ = 0;
};

class ChangingService final : public DisplayService {
public:
    RawFrame frame;
    // Both arguments are ignored: whichever path is asked for gets a new backend on the same
    // shared description.
    std::unique_ptr<DisplayBackend> OpenPath(int, uint32_t) override
    {
        return std::make_unique<ChangingBackend>(&frame);
    }
    std::string OemText() const override { return {}; }
    uint8_t Angle() const override { return Angle0; }
};

TEST(DisplayOutput, FollowsAPitchThatChangesAndRefusesAnotherSize)
{
    std::vector<uint8_t> memory(4096, 0);
    ChangingService service;
    service.frame = RawFrame { memory.data(), 4, 3, 2, 8, 16, RawFormat565 };
    DisplayOutput output(service);
    ASSERT_EQ(output.Open(DisplayPathSdl), 1);
    std::fill_n(output.BackBuffer(), 12, Pixel(0xABCD));

    // Rows now begin at bytes 0, 40 and 80. A present that kept the y step of 8 from opening would
    // write them at 0, 8 and 16.
    service.frame.yStep = 40; // a new pitch for the next lock
    ASSERT_EQ(output.Present(), 1);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 4; ++x) {
            uint16_t p = 0;
            // Copied out with memcpy because the memory is an array of bytes, which must not be
            // read through a uint16_t pointer.
            std::memcpy(&p, memory.data() + y * 40 + x * 2, 2);
            EXPECT_EQ(p, 0xABCD) << x << "," << y;
        }

    output.BackBuffer()[5] = 0x1234; // a changed frame, so the next present locks
    // The back buffer was sized for 4 x 3 when the output opened, so a frame of another width does
    // not fit it.
    service.frame.width = 5;
    EXPECT_EQ(output.Present(), 0);
    // Put back so that the format is the one cause of the next refusal.
    service.frame.width = 4;
    // Open accepts this format, but a change to it after opening with RawFormat565 is refused.
    service.frame.format = RawFormat555;
    EXPECT_EQ(output.Present(), 0);
    service.frame.format = 9;
    EXPECT_EQ(output.Present(), 0);
}

TEST(DisplayOutput, SelectColourKeepsOneObjectPerKind)
{
    FakeDisplayService service;
    DisplayOutput output(service);
    ColourObject fillA, fillB, pen, other;
    MakeColour(fillA, 0, 0x1111, 0);
    MakeColour(fillB, 1, 0x2222, 5);
    pen.kind = ColourKindPen;
    other.kind = 42;

    // Returns the object of the same kind that is being replaced, or null if there was none. The
    // display hands back the caller's own pointers, so the objects must live as long as they are
    // selected.
    EXPECT_EQ(output.SelectColour(&fillA), nullptr);
    EXPECT_EQ(output.SelectColour(&fillB), &fillA);
    EXPECT_EQ(output.FillColour(), &fillB);
    EXPECT_EQ(output.SelectColour(&pen), nullptr);
    EXPECT_EQ(output.SelectColour(&pen), &pen);
    EXPECT_EQ(output.FillColour(), &fillB);
    // An unknown kind and a null object both return null. Just the null object sets an error, so a
    // caller has to read ErrorCode to tell them apart.
    EXPECT_EQ(output.SelectColour(&other), nullptr);
    EXPECT_EQ(output.FillColour(), &fillB);
    EXPECT_EQ(output.ErrorCode(), DisplayErrorNone);
    EXPECT_EQ(output.SelectColour(nullptr), nullptr);
    EXPECT_EQ(output.ErrorCode(), DisplayErrorNoObject);
}

TEST(DisplayOutput, AngleComesFromTheService)
{
    FakeDisplayService service;
    service.angle = Angle270;
    DisplayOutput output(service);
    // The angle can be asked for before a path is opened.
    EXPECT_EQ(QueryDisplayAngle(output), Angle270);
}

} // namespace
} // namespace tolvo
