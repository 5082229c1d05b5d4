/*
 * Gives drawing code a 5-6-5 back buffer stored row by row and carries it to a display frame whose
 * memory layout and pixel format may differ. Open takes the first of two backend paths that yields
 * a usable frame; Present then copies only the rows that differ from shown_, a copy of what was
 * last sent. shownValid_ tells whether that copy may be compared with, and opening, closing and
 * resuming clear it. Suspending releases the grabbed keys and blocks presenting until Resume, but
 * keeps the backend and both buffers.
 */
#include "graphics/DisplayOutput.h"

#include <cstring>
#include <new>

namespace tolvo {

namespace {

bool UsableFormat(const RawFrame& raw)
{
    return raw.bitsPerPixel == 16 && (raw.format == RawFormat565 || raw.format == RawFormat555);
}

// 5-6-5 to 5-5-5: green loses its lowest bit.
inline uint16_t To555(Pixel p) { return static_cast<uint16_t>(((p >> 1) & 0x7FE0) | (p & 0x1F)); }

// The raw rectangle that normalised rows first..last cover: whole raw rows,
// or, on a frame turned by the normalisation, whole raw columns counted from
// the right.
FrameRect RawRectOfRows(const RawFrame& raw, int32_t first, int32_t last)
{
    const int32_t count = last - first + 1;
    // On a turned frame, normalised row y is raw column width - 1 - y. With a raw width of 320,
    // rows 10..19 are columns 300..309, so the rectangle starts at 320 - 1 - 19 = 300 and is 10
    // wide.
    if (raw.xStep < 0)
        return FrameRect { raw.width - 1 - last, 0, count, raw.height };
    return FrameRect { 0, first, raw.width, count };
}

} // namespace

void MakeColour(ColourObject& object, int32_t mode, Pixel colour, int32_t extra)
{
    object.kind = ColourKindFill;
    object.mode = mode;
    object.colour = colour;
    object.extra = extra;
}

// Steps are in bytes. On failure layout is left unwritten.
int NormaliseFrame(const RawFrame& raw, FrameLayout& layout)
{
    if (!raw.origin || raw.width < 1 || raw.height < 1 || raw.width > MaxFrameSide || raw.height > MaxFrameSide)
        return 0;
    FrameLayout result;
    // A negative x step means that raw columns run backwards in memory, so the axes are swapped
    // and the origin moves to the last raw column. A raw 320 x 240 frame with steps -480 and 2
    // becomes 240 x 320 with steps 2 and 480, its origin 319 * 480 bytes lower.
    if (raw.xStep < 0) {
        result.xStep = raw.yStep;
        result.yStep = -raw.xStep;
        result.origin = raw.origin + static_cast<ptrdiff_t>(raw.xStep) * (raw.width - 1);
        result.width = raw.height;
        result.height = raw.width;
    } else {
        result.xStep = raw.xStep;
        result.yStep = raw.yStep;
        result.origin = raw.origin;
        result.width = raw.width;
        result.height = raw.height;
    }
    // A pixel takes two bytes, so smaller steps would overlap pixels; this also turns away zero
    // steps and directions that are still negative after the swap.
    if (result.xStep < 2 || result.yStep < 2)
        return 0;
    layout = result;
    return 1;
}

DisplayOutput::DisplayOutput(DisplayService& service)
    : service_(service)
{
}

DisplayOutput::~DisplayOutput() { Close(); }

// Locks the frame once just to learn its format and layout. Members are set only on success, so
// after a failure Open can try the other path, and the local backend is destroyed on return.
int DisplayOutput::TryPath(int path, uint32_t windowId)
{
    std::unique_ptr<DisplayBackend> backend = service_.OpenPath(path, windowId);
    if (!backend)
        return 0;
    RawFrame raw;
    if (!backend->Lock(raw))
        return 0;
    FrameLayout layout;
    bool usable = UsableFormat(raw) && NormaliseFrame(raw, layout);
    // Unlocked before the result is judged, so that a rejected frame is not left locked; the empty
    // rectangle reports that nothing was drawn.
    backend->Unlock(FrameRect {});
    if (!usable)
        return 0;
    backend_ = std::move(backend);
    raw_ = raw;
    layout_ = layout;
    width_ = layout.width;
    height_ = layout.height;
    path_ = path;
    return 1;
}

int DisplayOutput::Open(int preferredPath, uint32_t windowId)
{
    // Releases the keys and buffers of an earlier Open first. Close leaves error_ alone, which is
    // why the failure paths below can set it afterwards.
    Close();
    int order[2] = {};
    if (!DisplayPathOrder(service_.PreferredPath(preferredPath), service_.OemText(), order)
        || (!TryPath(order[0], windowId) && !TryPath(order[1], windowId))) {
        error_ = DisplayErrorNoAccess;
        return 0;
    }
    backend_->GrabKeys(true);
    keysGrabbed_ = true;

    size_t pixels = static_cast<size_t>(width_) * static_cast<size_t>(height_);
    backBuffer_.reset(new (std::nothrow) Pixel[pixels]);
    shown_.reset(new (std::nothrow) Pixel[pixels]);
    if (!backBuffer_ || !shown_) {
        Close();
        error_ = DisplayErrorNoMemory;
        return 0;
    }
    backBufferBytes_ = pixels * sizeof(Pixel);
    std::memset(backBuffer_.get(), 0, backBufferBytes_);
    // shown_ is still uninitialised; with this flag false the first Present copies every row
    // without comparing.
    shownValid_ = false;
    suspended_ = false;
    return 1;
}

void DisplayOutput::Close()
{
    // The keys must be given back while the backend still exists.
    if (backend_ && keysGrabbed_)
        backend_->GrabKeys(false);
    keysGrabbed_ = false;
    backend_.reset();
    backBuffer_.reset();
    shown_.reset();
    shownValid_ = false;
    backBufferBytes_ = 0;
    width_ = 0;
    height_ = 0;
    path_ = 0;
}

// A missing backend or a failed query counts as a change. The comparison uses the raw size, since
// width_ and height_ are swapped on a turned frame.
bool DisplayOutput::FrameSizeChanged() const
{
    int32_t width = 0;
    int32_t height = 0;
    if (!backend_ || !backend_->CurrentSize(width, height))
        return true;
    return width != raw_.width || height != raw_.height;
}

int DisplayOutput::BeginDraw()
{
    if (suspended_) {
        error_ = DisplayErrorSuspended;
        return 0;
    }
    return 1;
}

// Makes the same suspension check as BeginDraw and does not present anything.
int DisplayOutput::EndDraw() { return BeginDraw(); }

// Means something only while shownValid_ is true; callers check that first.
bool DisplayOutput::RowShown(int32_t y) const
{
    const size_t offset = static_cast<size_t>(y) * static_cast<size_t>(width_);
    return std::memcmp(backBuffer_.get() + offset, shown_.get() + offset, static_cast<size_t>(width_) * sizeof(Pixel))
        == 0;
}

// Gives the smallest span that holds all changed rows, which may include unchanged ones: changes
// in rows 5 and 9 give 5..9. For identical frames first runs past last and the result is false.
bool DisplayOutput::ChangedRows(int32_t& first, int32_t& last) const
{
    first = 0;
    last = height_ - 1;
    if (!shownValid_)
        return true;
    while (first <= last && RowShown(first))
        ++first;
    while (last > first && RowShown(last))
        --last;
    return first <= last;
}

void DisplayOutput::CopyRow(const FrameLayout& frame, const Pixel* source, int32_t y)
{
    uint8_t* target = frame.origin + static_cast<ptrdiff_t>(frame.yStep) * y;
    // One memcpy is possible only when neighbouring pixels are adjacent in the frame and need no
    // conversion.
    if (frame.xStep == 2 && raw_.format == RawFormat565) {
        std::memcpy(target, source, static_cast<size_t>(width_) * sizeof(Pixel));
        return;
    }
    const bool convert = raw_.format == RawFormat555;
    for (int32_t x = 0; x < width_; ++x, target += frame.xStep) {
        uint16_t value = convert ? To555(source[x]) : source[x];
        // target is a byte pointer with no promised alignment, so the pixel is copied as bytes.
        std::memcpy(target, &value, sizeof value);
    }
}

// Reads the layout afresh on each lock, so the frame's address and steps may change between calls.
// Size and format must still match those found by Open, because the buffers were sized for them.
// After success the caller must unlock; after failure the frame is already unlocked.
int DisplayOutput::LockFrame(RawFrame& raw, FrameLayout& frame)
{
    if (!backend_->Lock(raw))
        return 0;
    if (!UsableFormat(raw) || raw.format != raw_.format || !NormaliseFrame(raw, frame) || frame.width != width_
        || frame.height != height_) {
        backend_->Unlock(FrameRect {});
        return 0;
    }
    return 1;
}

int DisplayOutput::Present()
{
    if (suspended_) {
        error_ = DisplayErrorSuspended;
        return 0;
    }
    if (!backend_ || !backBuffer_)
        return 0;
    int32_t first = 0, last = 0;
    lastPresentChanged_ = ChangedRows(first, last);
    if (!lastPresentChanged_)
        return 1; // the screen shows this frame already
    RawFrame raw;
    FrameLayout frame;
    // A failed lock leaves shown_ as it was, so the next Present finds the same differences and
    // tries again.
    if (!LockFrame(raw, frame))
        return 0;
    const bool everyRow = !shownValid_;
    for (int32_t y = first; y <= last; ++y) {
        // Unchanged rows inside the span are not copied, though the rectangle given to Unlock
        // still covers them.
        if (!everyRow && RowShown(y))
            continue;
        const size_t offset = static_cast<size_t>(y) * static_cast<size_t>(width_);
        CopyRow(frame, backBuffer_.get() + offset, y);
        std::memcpy(shown_.get() + offset, backBuffer_.get() + offset, static_cast<size_t>(width_) * sizeof(Pixel));
    }
    // Set only after the loop, when every row of shown_ matches what was sent.
    shownValid_ = true;
    backend_->Unlock(RawRectOfRows(raw, first, last));
    return 1;
}

// Sends shown_ again rather than the back buffer, so a frame that is still being drawn does not
// appear. Before anything has been shown it falls back to Present.
int DisplayOutput::Repaint()
{
    if (suspended_) {
        error_ = DisplayErrorSuspended;
        return 0;
    }
    if (!backend_ || !backBuffer_)
        return 0;
    if (!shownValid_)
        return Present();
    RawFrame raw;
    FrameLayout frame;
    if (!LockFrame(raw, frame))
        return 0;
    for (int32_t y = 0; y < height_; ++y)
        CopyRow(frame, shown_.get() + static_cast<size_t>(y) * static_cast<size_t>(width_), y);
    backend_->Unlock(RawRectOfRows(raw, 0, height_ - 1));
    return 1;
}

void DisplayOutput::Suspend()
{
    if (backend_ && keysGrabbed_)
        backend_->GrabKeys(false);
    keysGrabbed_ = false;
    suspended_ = true;
}

void DisplayOutput::Resume()
{
    // The flag keeps a Resume without a Suspend from grabbing the keys twice.
    if (backend_ && !keysGrabbed_) {
        backend_->GrabKeys(true);
        keysGrabbed_ = true;
    }
    // Others may have drawn on the screen meanwhile: the next frame is shown whole.
    shownValid_ = false;
    suspended_ = false;
}

// Keeps the pointer, so the object must outlive its selection. The previous object of the same
// kind is returned for restoring later; null can also mean that none was selected or that the kind
// is unknown, and only a null argument sets the error.
const ColourObject* DisplayOutput::SelectColour(const ColourObject* object)
{
    if (!object) {
        error_ = DisplayErrorNoObject;
        return nullptr;
    }
    const ColourObject* previous = nullptr;
    if (object->kind == ColourKindPen) {
        previous = pen_;
        pen_ = object;
    } else if (object->kind == ColourKindFill) {
        previous = fill_;
        fill_ = object;
    }
    return previous;
}

} // namespace tolvo
